#!/usr/bin/env bash
# The README's start-up code on a new switch (the default VDC alone), then
# after a reboot: each boot saves (exit 0) and records the running version,
# and the second boot finds what the first one saved.  Then the current
# slot's ascii archive is cut short: the next boot must load the other,
# sound slot, save over the damaged one, and leave both slots sound.
# Usage: startup_test.sh SIM_SWITCH PROGRAM STATE_DIR
set -uo pipefail
sim=$1 prog=$2 state=$3
rm -rf "$state" && mkdir -p "$state"
boot() { "$sim" --state "$state" -- "$@"; }
# The configuration a boot ends with, after the program ran.
run() { boot sh -c '"$0" && cat /var/sysmgr/startup-cfg/ascii/system.cfg' "$prog"; }

fail() { echo "FAIL: $*"; exit 1; }
boot "$prog" || fail "first boot: the program exited $?"
out=$(run) || fail "second boot: exited $?"
[ "$out" = $'boot\nboot' ] || fail "second boot: staging holds '$out', want two lines 'boot'"

# The current slot's archive cut in half.  The slot whose VDC-1 label is
# newer is current, slot 0 when both are as new.
boot sh -c 't() { stat -c %Y "/mnt/cfg/$1/cfglabel.sysmgr"; }
            cur=0; [ "$(t 1)" -gt "$(t 0)" ] && cur=1; a=/mnt/cfg/$cur/ascii/ascii_cfg.tar.gz
            head -c $(($(stat -c %s "$a") / 2)) "$a" > /tmp/cut && cat /tmp/cut > "$a"' ||
  fail "could not damage the current slot"
# The other slot holds the first boot's line, which comes back with one more.
out=$(run) || fail "boot with a damaged current slot: exited $?"
[ "$out" = $'boot\nboot' ] || fail "damaged current slot: staging holds '$out', want the sound slot's line and one more"
boot sh -c 'for a in /mnt/cfg/[01]/*/*_cfg.tar.gz; do tar -tzf "$a" > /dev/null || exit 1; done' ||
  fail "a slot is still damaged after the save"
out=$(run) || fail "boot after the repair: exited $?"
[ "$out" = $'boot\nboot\nboot' ] || fail "after the repair: staging holds '$out', want three lines 'boot'"
echo "4 passed, 0 failed"
