#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The README's start-up code on a new switch (the default VDC alone), then
# after a reboot: each boot saves (exit 0) and records the running version,
# and the second boot finds what the first one saved.  Then the current
# slot's ascii archive is cut short: the next boot must load the other,
# sound slot, save over the damaged one, and leave both slots sound.
# Then a boot is cut inside its save: the next boot loads what the one
# before saved, and once the other slot (the half-written one) is the only
# one left undamaged, no boot loads it or saves over the damaged one.
# Last, on a switch of its own, an operator's change that breaks the
# switch, saved on trial with the tool: the start that loads it never comes
# up to confirm it, and the start after that goes back by itself; then a
# change on trial that comes up and is confirmed.
# Usage: startup_test.sh SIM_SWITCH PROGRAM STATE_DIR TOOL
set -uo pipefail
sim=$1 prog=$2 state=$3 tool=$4
rm -rf "$state" && mkdir -p "$state"
boot() { "$sim" --state "$state" -- "$@"; }
# A boot killed as a power loss would stop it, at its N-th command.
cut_at() { local n=$1; shift; "$sim" --state "$state" --kill-at "$n" -- "$@"; }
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

# A boot whose save is cut three commands before its end: the slot it was
# writing is half of one save, half of another.  (Counting the commands
# is a boot of its own: four lines saved.)
total=$(cut_at 1000000 sh -c '"$0" > /dev/null 2>&1; wc -l < /sim/commands.log' "$prog") ||
  fail "could not count the program's commands"
[ "$total" -gt 10 ] || fail "the program ran $total commands, too few to cut its save"
cut_at $((total - 3)) "$prog" && fail "the boot cut in its save exited 0"
out=$(run) || fail "boot after the cut save: exited $?"
[ "$out" = $'boot\nboot\nboot\nboot\nboot' ] || fail "after the cut save: staging holds '$out', want the last save's four lines and one more"
cut_at $((total - 3)) "$prog" && fail "the second boot cut in its save exited 0"
# The last whole configuration (five lines) is current; one byte of its
# recorded version changes, which no archive reader would see.
boot sh -c 't() { stat -c %Y "/mnt/cfg/$1/cfglabel.sysmgr" 2>/dev/null || echo 0; }
            cur=0; [ "$(t 1)" -gt "$(t 0)" ] && cur=1
            printf 9 | dd of=/mnt/cfg/$cur/ascii/srg.sro bs=1 seek=0 conv=notrunc status=none' ||
  fail "could not damage the current slot"
before=$(boot sh -c 'cd /mnt/cfg && find . -type f | sort | xargs sha256sum')
boot "$prog" && fail "a boot with no whole configuration left exited 0"
after=$(boot sh -c 'cd /mnt/cfg && find . -type f | sort | xargs sha256sum')
[ "$before" = "$after" ] || fail "a boot with no whole configuration left changed the slots"

state=$state-trial
rm -rf "$state" && mkdir -p "$state"
boot "$prog" && boot "$prog" || fail "trial: a boot before the trial exited $?"
boot sh -c '"$0" && echo crash >> /var/sysmgr/startup-cfg/ascii/system.cfg && "$1" save --trial -y > /dev/null' \
  "$prog" "$tool" || fail "trial: the boot that saves on trial failed"
boot "$prog"
rc=$?
(( rc == 3 )) || fail "trial boot: exited $rc, want 3 (its system manager never came up)"
out=$(run) || fail "boot after the trial boot: exited $?"
[ "$out" = $'boot\nboot\nboot\nboot' ] ||
  fail "after the trial boot: staging holds '$out', want the configuration before the trial and one more line"
out=$(run) || fail "second boot after the trial boot: exited $?"
[ "$out" = $'boot\nboot\nboot\nboot\nboot' ] || fail "second boot after the trial boot: staging holds '$out'"
# A change on trial that comes up well: the start-up code confirms it
# before the running system goes on (or the program exits 4).
boot sh -c '"$0" && "$1" save --trial -y > /dev/null' "$prog" "$tool" || fail "trial: the second save on trial failed"
out=$(run) || fail "the trial boot of a good change: exited $?"
[ "$out" = $'boot\nboot\nboot\nboot\nboot\nboot\nboot' ] || fail "the trial boot of a good change: staging holds '$out'"
echo "12 passed, 0 failed"
