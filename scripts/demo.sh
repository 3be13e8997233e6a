#!/usr/bin/env bash
# The demo: a switch's startup configuration through its life, in a
# simulated switch whose hardware (slots and CMOS) persists under the build
# tree between runs, so that a new run is the same switch after a reboot.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/x86_64}")
state=$build/demo-switch
work=$build/demo
rm -rf "$state" "$work"
mkdir -p "$state" "$work"

# One boot of the switch: runs the given bash text inside it, with the tool
# as $T and the demo's work directory as $W, the one place of the tree it
# writes to.
boot() {
  sim/switch --state "$state" --bind "$work" --max-vdc 2 -- env T="$build/tools/startcfg" W="$work" bash -euo pipefail -c "$1"
}

step() { printf '\n== %s\n' "$*"; }
export -f step

boot '
step "A new switch: empty flash, nothing current"
rc=0; $T status > $W/status.txt || rc=$?
head -3 $W/status.txt
echo "status exits $rc: no slot is current"
$T init

step "A sample configuration in staging: system.cfg, srg.sro, bin and boot files, CMOS values"
s=/var/sysmgr/startup-cfg
printf "hostname demo-switch\ninterface mgmt0\n  ip address 10.1.2.3/24\n" > $s/ascii/system.cfg
echo "7.0(3)I7(1)" > $s/ascii/srg.sro
head -c 20000 /dev/urandom > $s/bin/fib.state
echo kickstart > $s/boot/kickstart.img
echo "hostname demo-vdc2" > $s/vdc_2/ascii/system.cfg
printf "CONSOLE_TAG:9 0\nMGMT_IP_TAG:10.1.2.3\nMGMT_MASK_TAG:255.255.255.0\nMGMT_GW_TAG:10.1.2.1\nMODEM_TAG:0\nBOOTMODE_TAG:1\n" > $s/bin/cmos-snapshot
$T cmos restore
$T cmos show

step "Save: staging goes into the next slot, which becomes current"
$T save
(cd $s && find . -type f ! -name cfglabel.sysmgr | LC_ALL=C sort | xargs md5sum) > $W/saved.md5
$T status
'

boot '
step "Reboot: a new switch on the same flash and CMOS; the staging area is empty RAM"
ls /var/sysmgr/startup-cfg | wc -l | sed "s/^/entries in staging: /"
$T load
s=/var/sysmgr/startup-cfg
(cd $s && find . -type f ! -name cfglabel.sysmgr | LC_ALL=C sort | xargs md5sum) > $W/loaded.md5
if cmp -s $W/saved.md5 $W/loaded.md5; then
  echo "the loaded staging area is identical to what was saved ($(wc -l < $W/saved.md5) files)"
else
  echo "the loaded staging area DIFFERS from what was saved"; diff $W/saved.md5 $W/loaded.md5; exit 1
fi
$T verify | head -1
$T version check

step "A change and a second save: the other slot becomes current"
echo "  description changed after boot" >> $s/ascii/system.cfg
$T save
$T status | head -2

step "Mirror: the current slot copied onto the other, which becomes current"
$T mirror "$($T status --json | sed -n "s/.*\"current_slot\": \([0-9]*\).*/\1/p")"
$T status | head -2

step "Erase: the binary configuration wiped from both slots; the current slot stays"
$T erase binary
$T status | head -2
$T verify | grep -E "slot|bin "
'
printf '\nThe demo switch is kept in %s.\n' "$state"
