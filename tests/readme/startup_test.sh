#!/usr/bin/env bash
# The README's start-up code on a new switch (the default VDC alone), then
# after a reboot: each boot saves (exit 0) and records the running version,
# and the second boot finds what the first one saved.
# Usage: startup_test.sh SIM_SWITCH PROGRAM STATE_DIR
set -uo pipefail
sim=$1 prog=$2 state=$3
rm -rf "$state" && mkdir -p "$state"
boot() { "$sim" --state "$state" -- "$@"; }

fail() { echo "FAIL: $*"; exit 1; }
boot "$prog" || fail "first boot: the program exited $?"
out=$(boot sh -c '"$0" && cat /var/sysmgr/startup-cfg/ascii/system.cfg' "$prog") || fail "second boot: exited $?"
[ "$out" = $'boot\nboot' ] || fail "second boot: staging holds '$out', want two lines 'boot'"
echo "1 passed, 0 failed"
