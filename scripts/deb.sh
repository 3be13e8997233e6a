#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages, for `make deb` and `make deb-symbols`.
#
#   scripts/deb.sh build BUILD JOBS   the binary packages of the work tree,
#                                     built in a copy under BUILD/deb, where
#                                     the .deb and .changes files land; then
#                                     lintian, whose errors fail and whose
#                                     warnings are shown
#   scripts/deb.sh symbols BUILD      rewrites debian/libstartup-config1.symbols
#                                     from the library built in
#                                     BUILD/deb-symbols
#
# The copy holds the files git tracks or would track (new files not yet
# added, nothing git ignores), so that neither build/ nor the packaging's
# own output lands in the work tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)

fail() { echo "deb: $*" >&2; exit 1; }
usage() { fail "usage: scripts/deb.sh build BUILD JOBS | symbols BUILD"; }
[ $# -ge 2 ] || usage
action=$1
jobs=${3:-1}
mkdir -p "$2"
build=$(cd "$2" && pwd)

# The release CMakeLists.txt makes and the one debian/changelog packages
# must be the same.
project_version=$(sed -n 's/^project(libstartup-config VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$project_version" ] || fail "no project(libstartup-config VERSION ...) line in CMakeLists.txt"
package_version=$(dpkg-parsechangelog -S Version)
upstream_version=${package_version%-*}
[ "$upstream_version" = "$project_version" ] ||
  fail "debian/changelog packages $package_version, CMakeLists.txt makes $project_version: add a changelog entry ($project_version-1)"

case $action in
  build)
    out=$build/deb
    tree=$out/libstartup-config-$upstream_version
    rm -rf "$out"
    mkdir -p "$tree"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1 && [ "$(git rev-parse --show-toplevel)" = "$root" ]; then
      git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$tree"
    else
      tar --exclude="./${build#"$root"/}" -cf - . | tar -xf - -C "$tree"
    fi
    echo "deb: building in $tree (log: $out/build.log)"
    # debian/rules is a makefile: none of the caller's make settings in it.
    if ! (cd "$tree" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL dpkg-buildpackage -us -uc -b -j"$jobs") \
         >"$out/build.log" 2>&1; then
      tail -n 40 "$out/build.log" >&2
      if grep -q '^dpkg-gensymbols: error' "$out/build.log"; then
        echo "deb: the library's symbols differ from debian/libstartup-config1.symbols (above): make deb-symbols rewrites it" >&2
      fi
      fail "dpkg-buildpackage failed (whole log: $out/build.log)"
    fi
    changes=$(ls "$out"/libstartup-config_"$package_version"_*.changes)
    ls "$out"/*.deb
    # Errors fail; warnings and the rest are shown.
    echo "deb: lintian $changes"
    lintian --fail-on error "$changes"
    echo "deb: lintian found no error"
    ;;
  symbols)
    # The library alone; the symbols file names each symbol with the first
    # release that exported it, the release of its version node
    # (STARTUP_CONFIG_1.1: 1.1.0).
    lib_build=$build/deb-symbols
    cmake -S . -B "$lib_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARTCFG_TESTS=OFF >/dev/null
    cmake --build "$lib_build" --target startup-config >/dev/null
    lib=$lib_build/libstartup-config.so.$project_version
    [ -f "$lib" ] || fail "$lib was not built"
    tmp=$(mktemp)
    trap 'rm -f "$tmp"' EXIT
    # -I/dev/null: from the library alone, not merged with the old file,
    # so that a removed symbol is gone rather than kept as #MISSING#.
    dpkg-gensymbols -plibstartup-config1 -v"$upstream_version" -e"$lib" -I/dev/null -O"$tmp" -q
    base=$(grep -c '@Base ' "$tmp" || true)
    [ "$base" -eq 0 ] || fail "$base symbols carry no version node (src/libstartup-config.map is anonymous)"
    {
      head -n 1 "$tmp"
      echo "* Build-Depends-Package: libstartup-config-dev"
      tail -n +2 "$tmp" | sed -E 's/^( [^ ]+@STARTUP_CONFIG_([0-9]+)\.([0-9]+)) .*/\1 \2.\3.0/'
    } >debian/libstartup-config1.symbols
    bad=$(grep -vcE '^(libstartup-config\.so\.1 libstartup-config1 #MINVER#|\* Build-Depends-Package: .*| [^ ]+@STARTUP_CONFIG_[0-9]+\.[0-9]+ [0-9]+\.[0-9]+\.0)$' \
      debian/libstartup-config1.symbols || true)
    [ "$bad" -eq 0 ] || fail "debian/libstartup-config1.symbols: $bad lines of an unexpected form"
    echo "deb: debian/libstartup-config1.symbols: $(grep -c '^ ' debian/libstartup-config1.symbols) symbols"
    ;;
  *) usage ;;
esac
