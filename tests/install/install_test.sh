#!/usr/bin/env bash
# Installs the build into prefixes of its own and builds a small C program
# out of tree against them, with pkg-config and with find_package; each
# program runs in a simulated switch.  The settings come from the
# environment that tests/CMakeLists.txt gives the test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$WORK_DIR
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

expected=$'path /mnt/cfg/1/vdc_2\ncompare -1 invalid 0\nlayout cfglabel.sysmgr boot ascii'

# run PROGRAM LIBRARY-DIR...: PROGRAM in a simulated switch must print
# `expected`.
run() {
  local prog=$1 out; shift
  local IFS=:
  out=$("$SIM" --bind "$work" -- env LD_LIBRARY_PATH="$*" "$prog") || fail "$prog exited with $?"
  [ "$out" = "$expected" ] || fail "$prog printed:"$'\n'"$out"
}

# run_tool PREFIX [LIBRARY-DIR...]: the installed bin/startcfg, with only
# the LIBRARY-DIRs on LD_LIBRARY_PATH, must save in a simulated switch: it
# finds the library from its own place.
run_tool() {
  local tool=$1/$BINDIR/startcfg out; shift
  local IFS=:
  out=$("$SIM" --bind "$work" -- env -u LD_LIBRARY_PATH ${*:+LD_LIBRARY_PATH="$*"} \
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

all=$work/all
install_into "$all"
for f in "$LIBDIR/libstartup-config.so.1" "$LIBDIR/libstartup-config.so" "$INCLUDEDIR/startup_config.h" \
         "$INCLUDEDIR/startup_config_layout.h" \
         "$LIBDIR/pkgconfig/startup-config.pc" "$LIBDIR/cmake/StartupConfig/StartupConfigConfig.cmake" \
         "$BINDIR/startcfg" "$MANDIR/man1/startcfg.1" "$DATADIR/bash-completion/completions/startcfg" \
         "$LIBDIR/libvdc.so.1" "$INCLUDEDIR/vdc.h"; do
  [ -e "$all/$f" ] || fail "$f not installed"
done

run_tool "$all"

# Every file belongs to a component.
install_into "$work/unspecified" Unspecified
[ ! -e "$work/unspecified" ] || fail "files without a component: $(cd "$work/unspecified" && find . -type f)"

# pkg-config, as a Makefile would use it.
export PKG_CONFIG_PATH=$all/$LIBDIR/pkgconfig
[ "$(pkg-config --modversion startup-config)" = "$VERSION" ] || fail "pkg-config version"
# shellcheck disable=SC2046,SC2086  # the flags are words
"$CC" $C_FLAGS $EXE_LINKER_FLAGS -Wall -Wextra -Werror -o "$work/pkg-config-consumer" \
  "$here/consumer/consumer.c" $(pkg-config --cflags --libs startup-config)
run "$work/pkg-config-consumer" "$all/$LIBDIR"

cmake_consumer cmake-consumer "$all" platform
run "$work/cmake-consumer/consumer" "$all/$LIBDIR"

# Without the platform component, as on a switch that brings its own
# platform libraries (here in a directory of their own that the linker and
# the loader search as they would the system's).
main=$work/main platform=$work/platform
install_into "$main" runtime development
install_into "$platform" platform
for f in "$LIBDIR/libvdc.so.1" "$INCLUDEDIR/vdc.h"; do
  [ ! -e "$main/$f" ] || fail "$f installed outside the platform component"
done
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
LD_LIBRARY_PATH=$platform/$LIBDIR cmake_consumer cmake-consumer-main "$main"
run "$work/cmake-consumer-main/consumer" "$main/$LIBDIR" "$platform/$LIBDIR"
run_tool "$main" "$platform/$LIBDIR"

echo "install: every check passed"
