#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A firmware build as an integrator runs it, with the i686 cross compiler
# that scripts/cross-toolchain.sh unpacked into CROSS:
#  1. the platform stand-ins cross-built, with the tool, which links against
#     them in the build tree, and installed as the switch's own platform into
#     a fresh staging root that holds the switch's C and C++ run-time
#     libraries and zlib (CROSS/base), every file there recorded;
#  2. the product configured with cmake/toolchains/i686-linux-gnu.cmake,
#     STARTCFG_PLATFORM=system and the staging root as its sysroot, its
#     library and tool built and installed with DESTDIR;
#  3. the staging root's earlier files unchanged, the installed library and
#     tool i386 programs;
#  4. a small program cross-built and linked against the staging root with
#     pkg-config and with CMake's find_package, then run, with the
#     installed tool, in a simulated switch.
#
#   scripts/cross-check.sh CROSS [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
cross=$(realpath -m "$1")
jobs=${2:-$(nproc)}
bin=$cross/root/usr/bin
staging=$cross/staging
# The prefix as the firmware has it; a cross build installs into lib.
libdir=usr/lib
fail() { echo "cross-check: $*" >&2; exit 1; }
[[ -x $bin/i686-linux-gnu-g++ ]] || fail "no cross compiler in $bin: run scripts/cross-toolchain.sh $1"

# quietly LOG COMMAND...: COMMAND's output goes to LOG, shown when it fails.
quietly() {
  local log=$1; shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "failed (log: $log): $*"; }
}
# CMake's options for a cross build against the staging root.
cross_cmake=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/i686-linux-gnu.cmake"
             "-DSTARTCFG_CROSS_BIN=$bin" "-DSTARTCFG_SYSROOT=$staging")
# configure BUILD OPTION...: this project so built, for the prefix /usr.
configure() { quietly "$1.log" cmake -S . -B "$1" "${cross_cmake[@]}" -DCMAKE_INSTALL_PREFIX=/usr "${@:2}"; }
# manifest: every file and link of the staging root with its checksum or
# target, one a line.
manifest() {
  (cd "$staging" && find . ! -type d | LC_ALL=C sort | while read -r f; do
    if [[ -L $f ]]; then echo "$f -> $(readlink "$f")"; else echo "$f $(sha256sum <"$f" | cut -d ' ' -f 1)"; fi
  done)
}
is_i386() { readelf -h "$1" 2>/dev/null | grep -q 'Machine: *Intel 80386' || fail "$1 is not an i386 ELF file"; }

rm -rf "$staging" "$cross"/{platform-build,build,cmake-consumer,pkg-config-consumer}*
mkdir -p "$staging"
cp -a "$cross/base/." "$staging/"

# 1. The switch's platform: the stand-ins' libraries and headers (not the
# simulation's CMake targets for them, which no real platform brings).
configure "$cross/platform-build" -DSTARTCFG_PLATFORM=sim -DSTARTCFG_TESTS=OFF
quietly "$cross/platform-build.build.log" cmake --build "$cross/platform-build" -j "$jobs" \
  --target vdc platform-utils fileutil srg startcfg
DESTDIR=$staging quietly "$cross/platform-build.install.log" \
  cmake --install "$cross/platform-build" --component platform
rm -r "$staging/$libdir/cmake"
# Marked, as the switch's headers would differ from the simulation's: an
# install of the stand-ins over them is seen.
for h in vdc platform_utils fileutil srg; do echo "/* The switch's own platform. */" >>"$staging/usr/include/$h.h"; done
[[ -e $staging/$libdir/libvdc.so.1 ]] || fail "the platform stand-ins are not in $staging/$libdir"
manifest >"$cross/platform.manifest"

# 2. The product over it.
configure "$cross/build" -DSTARTCFG_PLATFORM=system
grep -qx "STARTCFG_VDC_LIBRARY:FILEPATH=$staging/$libdir/libvdc.so" "$cross/build/CMakeCache.txt" ||
  fail "the platform was not taken from the staging root (log: $cross/build.log)"
! grep -q -- "$PWD/platform/" "$cross/build/build.ninja" ||
  fail "STARTCFG_PLATFORM=system still builds or includes the repository's platform/"
quietly "$cross/build.build.log" cmake --build "$cross/build" -j "$jobs" --target startcfg
DESTDIR=$staging quietly "$cross/build.install.log" cmake --install "$cross/build"

# 3. Nothing of the platform changed; the product is i386.
manifest >"$cross/installed.manifest"
changed=$(LC_ALL=C comm -23 "$cross/platform.manifest" "$cross/installed.manifest")
[[ -z $changed ]] || fail "the install changed the platform's files:"$'\n'"$changed"
is_i386 "$staging/$libdir/libstartup-config.so.1"
is_i386 "$staging/usr/bin/startcfg"

# 4. A program against the staging root: with pkg-config, which prefixes
# the sysroot to the .pc file's paths, and with CMake, whose toolchain file
# looks for packages in the sysroot only.
consumer=tests/install/consumer
pc_flags=$(PKG_CONFIG_SYSROOT_DIR=$staging PKG_CONFIG_LIBDIR=$staging/$libdir/pkgconfig \
           pkg-config --cflags --libs startup-config) || fail "pkg-config does not find startup-config in $staging"
# shellcheck disable=SC2086  # the flags are words
quietly "$cross/pkg-config-consumer.log" "$bin/i686-linux-gnu-gcc" --sysroot="$staging" -Wall -Wextra -Werror \
  -o "$cross/pkg-config-consumer" "$consumer/consumer.c" $pc_flags
quietly "$cross/cmake-consumer.log" cmake -S "$consumer" -B "$cross/cmake-consumer" "${cross_cmake[@]}"
quietly "$cross/cmake-consumer.build.log" cmake --build "$cross/cmake-consumer"
# The programs run in a simulated switch with the staging root's own loader,
# so that it and the C library come from one build (the host's i386 loader
# with the root's libc.so.6 can hang); the program prints what
# tests/install/install_test.sh expects of it.
loader=$staging/$libdir/ld-linux.so.2
expected=$'path /mnt/cfg/1/vdc_2\ncompare -1 invalid 0\nlayout cfglabel.sysmgr boot ascii'
for prog in "$cross/pkg-config-consumer" "$cross/cmake-consumer/consumer"; do
  is_i386 "$prog"
  out=$(sim/switch --bind "$cross" -- "$loader" --library-path "$staging/$libdir" "$prog") ||
    fail "$prog exited with $?"
  [[ $out == "$expected" ]] || fail "$prog printed:"$'\n'"$out"
done
# The tool finds the library, the platform and zlib from its own place.
# shellcheck disable=SC2016  # the inner shell expands its arguments
out=$(sim/switch --bind "$cross" -- sh -c '"$0" "$1" init > /dev/null && "$0" "$1" save && "$0" "$1" status | head -n 1' \
        "$loader" "$staging/usr/bin/startcfg" 2>&1) || fail "the installed startcfg failed:"$'\n'"$out"
[[ $out == $'saved staging (vdc all) into slot 0, now current\ncurrent slot: 0' ]] ||
  fail "the installed startcfg printed:"$'\n'"$out"
echo "cross-check: the i386 cross build installed into $staging beside the platform, left untouched, and linked a program with pkg-config and with CMake"
