#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into prefixes of its own and builds a small C program
# out of tree against them, with pkg-config and with find_package; each
# program runs in a simulated switch.  A plain install (no component, as a
# firmware build runs it) holds the product and none of the platform
# stand-ins, which come only with the component "platform".  The sandbox
# sees the host's files only where they are bound: each installed program
# runs with `sim/switch --bind PREFIX`, as the README says, and the
# simulated switch's prefix lies outside the repository (which the sandbox
# shows read-only) so that a run without it fails.  The settings come from
# the environment that tests/CMakeLists.txt gives the test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$WORK_DIR
rm -rf "$work"
mkdir -p "$work"
# The product and the platform stand-ins in one prefix, as a simulated
# switch's installation, in the host's temporary directory.
full=$(mktemp -d "${TMPDIR:-/tmp}/startcfg-install.XXXXXX")
trap 'rm -rf "$full"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

expected=$'path /mnt/cfg/1/vdc_2\ncompare -1 invalid 0\nlayout cfglabel.sysmgr boot ascii'

# run PROGRAM LIBRARY-DIR...: PROGRAM in a simulated switch must print
# `expected`.
run() {
  local prog=$1 out; shift
  local IFS=:
  out=$("$SIM" --bind "$work" --bind "$full" -- env LD_LIBRARY_PATH="$*" "$prog") || fail "$prog exited with $?"
  [ "$out" = "$expected" ] || fail "$prog printed:"$'\n'"$out"
}

# run_tool PREFIX [LIBRARY-DIR...]: the installed bin/startcfg, with only
# the LIBRARY-DIRs on LD_LIBRARY_PATH, must save in a simulated switch that
# is given the PREFIX with --bind: it finds the library from its own place.
run_tool() {
  local tool=$1/$BINDIR/startcfg prefix=$1 out; shift
  local IFS=:
  out=$("$SIM" --bind "$prefix" --bind "$work" -- env -u LD_LIBRARY_PATH ${*:+LD_LIBRARY_PATH="$*"} \
          sh -c '"$0" init > /dev/null && "$0" save && "$0" status | head -n 1' "$tool" 2>&1) ||
    fail "$tool exited with $?:"$'\n'"$out"
  [ "$out" = $'saved staging (vdc all) into slot 0, now current\ncurrent slot: 0' ] ||
    fail "$tool printed:"$'\n'"$out"
}

# completes PREFIX EXPECTED WORD...: the installed bash completion offers
# EXPECTED (the candidates, space-separated) for the last WORD of
# "startcfg WORD...".
completes() {
  local file=$1/$DATADIR/bash-completion/completions/startcfg expected=$2 got; shift 2
  got=$(bash -c 'source "$1"; shift; COMP_WORDS=(startcfg "$@"); COMP_CWORD=$#; _startcfg; echo "${COMPREPLY[*]}"' \
          bash "$file" "$@") || fail "$file failed for: startcfg $*"
  [ "$got" = "$expected" ] || fail "completing 'startcfg $*' offered '$got', not '$expected'"
}

# install_into PREFIX [COMPONENT...]: every component when none is named.
install_into() {
  local prefix=$1 c; shift
  if [ $# -eq 0 ]; then
    "$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >>"$work/install.log"
  fi
  for c in "$@"; do
    "$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" --component "$c" >>"$work/install.log"
  done
}

# cmake_consumer NAME PREFIX [COMPONENTS]: the consumer project, configured
# with the build's compiler and flags.
cmake_consumer() {
  if ! { "$CMAKE" -S "$here/consumer" -B "$work/$1" -G "$GENERATOR" -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" \
           -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$C_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$EXE_LINKER_FLAGS" \
           -DCMAKE_PREFIX_PATH="$2" -DVERSION="$VERSION" -DCOMPONENTS="${3:-}" &&
         "$CMAKE" --build "$work/$1"; } >"$work/$1.log" 2>&1; then
    cat "$work/$1.log" >&2
    fail "$1 did not build"
  fi
}

# files PREFIX: every file and link below PREFIX, one a line, sorted.
files() { (cd "$1" && find . ! -type d | LC_ALL=C sort); }

# The platform stand-ins: the libraries and headers the switch brings itself.
standins=()
for lib in vdc platform-utils fileutil srg; do
  standins+=("$LIBDIR/lib$lib.so" "$LIBDIR/lib$lib.so.1")
done
standins+=("$INCLUDEDIR/vdc.h" "$INCLUDEDIR/platform_utils.h" "$INCLUDEDIR/fileutil.h" "$INCLUDEDIR/srg.h"
           "$LIBDIR/cmake/StartupConfig/StartupConfigPlatformTargets.cmake")

# A plain install: the library, its headers, pkg-config and CMake files and
# the tool, exactly the components runtime and development, and no
# stand-in, which would overwrite the switch's own platform.
all=$work/all
install_into "$all"
for f in "$LIBDIR/libstartup-config.so.1" "$LIBDIR/libstartup-config.so" "$INCLUDEDIR/startup_config.h" \
         "$INCLUDEDIR/startup_config_layout.h" \
         "$LIBDIR/pkgconfig/startup-config.pc" "$LIBDIR/cmake/StartupConfig/StartupConfigConfig.cmake" \
         "$BINDIR/startcfg" "$MANDIR/man1/startcfg.1" "$DATADIR/bash-completion/completions/startcfg"; do
  [ -e "$all/$f" ] || fail "$f not installed"
done
for f in "${standins[@]}"; do
  [ ! -e "$all/$f" ] || fail "a plain install installed the platform stand-in $f"
done
main=$work/main
install_into "$main" runtime development
[ "$(files "$all")" = "$(files "$main")" ] ||
  fail "a plain install is not runtime and development:"$'\n'"$(diff <(files "$all") <(files "$main"))"

# Every file belongs to a component.
install_into "$work/unspecified" Unspecified
[ ! -e "$work/unspecified" ] || fail "files without a component: $(cd "$work/unspecified" && find . -type f)"

# The component platform: the stand-ins, alone in a prefix, and beside the
# product in the simulated switch's prefix.
platform=$work/platform
install_into "$platform" platform
for f in "${standins[@]}"; do
  [ -e "$platform/$f" ] || fail "$f not installed with the platform component"
done
install_into "$full"
install_into "$full" platform

# The installed tool finds the library, and the library the stand-ins,
# beside it; without --bind of the prefix the sandbox does not see them.
run_tool "$full"
! "$SIM" -- "$full/$BINDIR/startcfg" --version >/dev/null 2>&1 ||
  fail "the installed tool ran in a switch not given its prefix with --bind"

# pkg-config, as a Makefile would use it.
export PKG_CONFIG_PATH=$full/$LIBDIR/pkgconfig
[ "$(pkg-config --modversion startup-config)" = "$VERSION" ] || fail "pkg-config version"
# shellcheck disable=SC2046,SC2086  # the flags are words
"$CC" $C_FLAGS $EXE_LINKER_FLAGS -Wall -Wextra -Werror -o "$work/pkg-config-consumer" \
  "$here/consumer/consumer.c" $(pkg-config --cflags --libs startup-config)
run "$work/pkg-config-consumer" "$full/$LIBDIR"

cmake_consumer cmake-consumer "$full" platform
run "$work/cmake-consumer/consumer" "$full/$LIBDIR"

# The runtime component alone brings the tool, its manual page and its
# completion, which knows the commands, their sub-commands and options, and
# the lock's options before its command.
runtime=$work/runtime
install_into "$runtime" runtime
for f in "$BINDIR/startcfg" "$MANDIR/man1/startcfg.1" "$DATADIR/bash-completion/completions/startcfg"; do
  [ -e "$runtime/$f" ] || fail "$f not installed with the runtime component"
done
completes "$runtime" "status" st
completes "$runtime" "erase-ip erase-bootmode" cmos er
completes "$runtime" "--nowait" lock --vdc 2 --n
completes "$runtime" "--verify" save --vdc 2 --ve
completes "$runtime" "0 1" load --slot ""
completes "$runtime" "" lock --vdc 2 startcfg --

# The plain install, as on a switch that brings its own platform libraries
# (here the stand-ins in a directory of their own that the linker and the
# loader search as they would the system's).
LD_LIBRARY_PATH=$platform/$LIBDIR cmake_consumer cmake-consumer-main "$all"
run "$work/cmake-consumer-main/consumer" "$all/$LIBDIR" "$platform/$LIBDIR"
run_tool "$all" "$platform/$LIBDIR"

echo "install: every check passed"
