#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The source tarball, for `make dist` and `make dist-check`.
#
#   scripts/dist.sh archive BUILD REF      BUILD/libstartup-config-V.tar.gz: the
#                                         files of commit REF as git archive
#                                         writes them, under
#                                         libstartup-config-V/, V the version
#                                         of that commit's CMakeLists.txt
#   scripts/dist.sh check BUILD REF JOBS   that tarball, unpacked in a
#                                         temporary directory, configured as
#                                         the x86_64 build, its library, tool
#                                         and platform built and its install
#                                         test run there
#
# A release is a commit: the tarball holds what the commit holds, whatever
# the work tree has besides, and the same commit gives the same bytes (git
# archive stamps every file with the commit's time; gzip -n adds no time
# or name of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)

fail() { echo "dist: $*" >&2; exit 1; }
usage() { fail "usage: scripts/dist.sh archive BUILD REF | check BUILD REF JOBS"; }

# archive BUILD REF: writes the tarball, its path in $tarball.
archive() {
  local ref=$2 top commit version name
  if ! top=$(git rev-parse --show-toplevel 2>/dev/null) || [ "$top" != "$root" ]; then
    fail "$root is not a git clone of the project (an unpacked tarball?): the tarball is made from a commit, with git archive"
  fi
  commit=$(git rev-parse --verify -q "$ref^{commit}") || fail "no commit $ref"
  version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(libstartup-config VERSION \([0-9.]*\).*/\1/p')
  [ -n "$version" ] || fail "no project(libstartup-config VERSION ...) line in $ref's CMakeLists.txt"
  if [ "$ref" = HEAD ] && [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
    echo "dist: the work tree differs from HEAD: the tarball holds HEAD's files, without those changes" >&2
  fi
  mkdir -p "$1"
  name=libstartup-config-$version
  tarball=$(cd "$1" && pwd)/$name.tar.gz
  git archive --format=tar --prefix="$name/" "$commit" | gzip -n -9 >"$tarball.tmp"
  mv "$tarball.tmp" "$tarball"
  echo "dist: $tarball ($(git rev-parse --short "$commit"), $(tar -tzf "$tarball" | grep -vc '/$') files, $(du -k "$tarball" | cut -f1) KiB)"
}

case ${1:-} in
  archive)
    [ $# -eq 3 ] || usage
    archive "$2" "$3"
    ;;
  check)
    [ $# -eq 4 ] || usage
    archive "$2" "$3"
    jobs=$4
    name=$(basename "$tarball" .tar.gz)
    tops=$(tar -tzf "$tarball" | cut -d/ -f1 | sort -u)
    [ "$tops" = "$name" ] || fail "$tarball holds $(tr '\n' ' ' <<<"$tops")rather than the one directory $name/"
    # Outside the clone, so that nothing of it (its .git, its build/) helps.
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/startcfg-dist-check.XXXXXX")
    tar -xzf "$tarball" -C "$tmp"
    tree=$tmp/$name
    echo "dist-check: building $tree"
    # Configured as the x86_64 build is, from its own tree; built as far
    # as the install test needs: what a plain install and the platform
    # component install (the test suites are the clone's to build).
    if ! { cmake -S "$tree" -B "$tree/build/x86_64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
           cmake --build "$tree/build/x86_64" -j "$jobs" --target startup-config startcfg vdc platform-utils fileutil srg
         } >"$tmp/build.log" 2>&1; then
      tail -n 40 "$tmp/build.log" >&2
      fail "the unpacked tarball did not build (kept: $tmp)"
    fi
    if ! (cd "$tree/build/x86_64" && ctest -R '^install$' --output-on-failure); then
      fail "the unpacked tarball's install test failed (kept: $tmp)"
    fi
    rm -rf "$tmp"
    echo "dist-check: $name builds unpacked and passes its install test"
    ;;
  *) usage ;;
esac
