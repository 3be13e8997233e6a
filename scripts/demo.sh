#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The demo: an operator's session with a switch's startup configuration,
# in a simulated switch whose hardware (slots and CMOS) persists under the
# build tree between runs, so that a new boot is the same switch after a
# reboot.  It meets what the library does to guard the configuration,
# through the tool: a save refused after a reboot, a damaged current slot
# that the load falls back from (the sound one becomes current, and the
# next save writes over the damaged one), a refused boot parameter, a diff
# before a save, the exit codes of status, and a change saved on trial
# whose trial boot nobody confirms, so that the start after it goes back.
#
#   scripts/demo.sh [BUILD]                 run it
#   scripts/demo.sh [BUILD] --check-readme  run it; exit 1 when the README's
#                                           copy of its output differs
#   scripts/demo.sh [BUILD] --update-readme run it; write its output there
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/x86_64}")
mode=${2:-}
state=$build/demo-switch
work=$build/demo
rm -rf "$state" "$work"
mkdir -p "$state" "$work"

# One boot of the switch: runs the given bash text inside it, with the
# demo's work directory as $W, the one place of the tree it writes to.
# `startcfg` is the tool; each call is shown as an operator would type it,
# with what it prints (standard error too) and a non-zero exit status.
boot() {
  sim/switch --state "$state" --bind "$work" --max-vdc 2 -- \
    env T="$build/tools/startcfg" W="$work" bash -euo pipefail -c '
step() { printf "\n== %s\n" "$*"; }
note() { printf "# %s\n" "$*"; }
startcfg() {
  echo "\$ startcfg $*"
  local rc=0
  "$T" "$@" 2>&1 || rc=$?
  # -q prints nothing: the exit status is the answer.
  [ "$rc" -eq 0 ] && [ "$1 ${2-}" != "status -q" ] || echo "(exit $rc)"
}
# The same, showing only the lines that match a pattern; "..." stands for
# the others.
startcfg_only() {
  local pattern=$1 rc=0
  shift
  echo "\$ startcfg $*"
  "$T" "$@" > $W/only.txt 2>&1 || rc=$?
  awk -v p="$pattern" '"'"'$0 ~ p { print; gap = 0; next } !gap { print "..."; gap = 1 }'"'"' $W/only.txt
  [ "$rc" -eq 0 ] || echo "(exit $rc)"
}
s=/var/sysmgr/startup-cfg
'"$1" < /dev/null
}

# Overwrites the last 8 bytes of a slot's archive, its gzip trailer, as
# failing flash would; the trailer, so that the fault found is the same
# whatever the archive holds.
damage() {
  local f=$state/slot$1/$2
  printf XXXXXXXX | dd of="$f" bs=1 seek=$(($(stat -c %s "$f") - 8)) conv=notrunc status=none
}

run() {
boot '
step "A new switch: empty flash, nothing current"
startcfg status -q
note "4: no slot is current"
startcfg init

step "A configuration in staging, boot parameters set one by one"
printf "hostname demo-switch\ninterface mgmt0\n  ip address 10.1.2.3/24\n" > $s/ascii/system.cfg
head -c 20000 /dev/zero > $s/bin/fib.state
echo kickstart > $s/boot/kickstart.img
echo "hostname demo-vdc2" > $s/vdc_2/ascii/system.cfg
startcfg cmos set --yes MGMT_IP_TAG 10.1.2.3
startcfg cmos set --yes MGMT_GW_TAG 10.1.2.1
startcfg cmos set --yes MGMT_IP_TAG 300.1.1.1
startcfg cmos get MGMT_IP_TAG

step "What a save would store, then the save"
startcfg diff
startcfg save
startcfg status -q
'

boot '
step "Reboot: staging is empty RAM, and a save would replace the stored configuration with it"
startcfg -q init
startcfg save
startcfg load
startcfg diff

step "A change, the diff that shows it, and a second save into the other slot"
echo "  description uplink" >> $s/ascii/system.cfg
startcfg diff
startcfg save
startcfg_only "^(current slot|state)" status
'

damage 1 ascii/ascii_cfg.tar.gz
boot '
step "Reboot after flash damage in the current slot"
startcfg status -q
note "5: the current slot fails verification"
startcfg_only "DAMAGED|[*][*]|^verify" verify
startcfg load
startcfg diff --slot 0

step "The save after the fallback: the loaded slot is current, the damaged one is written next"
startcfg save
startcfg status -q
note "0: healthy"
startcfg_only "^(current slot|state)" status

step "A mirror by hand: the current slot copied onto the other"
startcfg_only "would|ascii|dry run" mirror --dry-run 0
startcfg mirror --yes 0
startcfg_only "^(current slot|state)" status
'

boot '
step "A change from afar, saved on trial: the next start loads it, and unconfirmed, the one after goes back"
startcfg -q load
echo "  shutdown" >> $s/ascii/system.cfg
startcfg diff
startcfg save --trial
startcfg_only "^(current slot|trial|state)" status
'

boot '
step "Reboot: the trial boot; the change cut the switch off, and nobody confirms it"
startcfg load
startcfg_only "^(current slot|trial)" status
note "the watchdog of startcfg(1) reboots a trial boot that nobody confirms"
'

boot '
step "Reboot after the unconfirmed trial boot: the start-up load goes back"
startcfg load
startcfg_only "^(current slot|trial|  slot|state)" status
note "the trial'"'"'s slot 0 is left as it was: it still holds the change"
startcfg diff --slot 0
startcfg confirm
'
}

if [[ -z $mode ]]; then
  run
  printf '\nThe demo switch is kept in %s.\n' "$state"
  exit 0
fi
[[ $mode == --check-readme || $mode == --update-readme ]] || { echo "demo.sh: unknown option '$mode'" >&2; exit 2; }
run > "$work/output.txt"
# The README holds the output between these lines, in a code block.
begin='<!-- BEGIN DEMO OUTPUT -->' end='<!-- END DEMO OUTPUT -->'
{
  sed "/^$begin\$/q" README.md
  printf '```\n'
  sed '1{/^$/d}' "$work/output.txt"
  printf '```\n'
  sed -n "/^$end\$/,\$p" README.md
} > "$work/README.md"
if [[ $mode == --update-readme ]]; then
  cp "$work/README.md" README.md
elif ! diff -u README.md "$work/README.md"; then
  echo "demo.sh: the README's demo output differs from the demo's (above); scripts/demo.sh $build --update-readme" >&2
  exit 1
fi
