#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The CMOS partition byte across reboots of one simulated switch: a slot's
# file system comes back under another device number at each boot (a new
# tmpfs, a new loop device; the test holds the last boot's numbers, so that
# this holds on an idle machine too), yet the byte a save wrote keeps naming its
# slot, so that `startcfg status` exits 0 boot after boot; a byte that
# names neither slot is a mismatch (exit 6) until the next save.
# Usage: partition_byte_test.sh SIM_SWITCH STARTCFG WORKDIR
set -uo pipefail
sim=$1 tool=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failed=0 boots=0 moved=0

# boot LINE: one boot running LINE with the tool as $T; prints
# "devices D0 D1" (the slots' device numbers) and what LINE prints.
boot() {
  "$sim" --state "$work/state" --bind "$work" -- env T="$tool" bash -c \
    'echo devices $(stat -c %d /mnt/cfg/0 /mnt/cfg/1); '"$1"
}
expect() {  # WHAT WANT GOT
  [[ $2 == "$3" ]] && return
  printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
  failed=$((failed + 1))
}
status='"$T" status -q; echo "status $?"'
last=

# The kernel hands a new file system the lowest free device number, so on
# an otherwise idle machine each boot would take the numbers the last one
# gave back.  Before each boot the previous boot's numbers are held: on
# tmpfs slots by a process of our own mounting tmpfs after tmpfs until it
# holds them (or they are taken by something else, which holds them too);
# on loop-device slots (SIM_SLOTS_FS) by one more loop device held.
held=() holders=()
trap 'for d in "${held[@]}"; do losetup -d "$d"; done; kill "${holders[@]}" 2> /dev/null' EXIT
hold_numbers() {  # D0 D1: the device numbers the last boot's slots had
  if [[ -n ${SIM_SLOTS_FS:-} ]]; then
    [[ -f $work/dummy.img ]] || truncate -s 1M "$work/dummy.img"
    held+=("$(losetup --find --show "$work/dummy.img")")
    return
  fi
  # The holder says how many numbers it could not reach and its PID, then
  # sleeps holding its mounts, with the pipe closed.
  local dir=$work/hold${#holders[@]} left pid
  mkdir -p "$dir"
  read -r left pid < <(unshare --user --map-root-user --mount bash -c '
    dir=$1; shift
    for (( i = 0; i < 256 && $# > 0; i++ )); do
      mount -t tmpfs none "$dir" || break
      d=$(stat -c %d "$dir") left=()
      for w; do (( w > d )) && left+=("$w"); done
      set -- "${left[@]}"
    done
    echo "$# $$"
    exec sleep infinity > /dev/null 2>&1' hold "$dir" "$@")
  [[ -n $pid ]] && holders+=("$pid")
  [[ $left == 0 ]] || { echo "FAIL: cannot hold the device numbers $* (unshare, mount)"; failed=$((failed + 1)); }
}

# watch WHAT WANT: a boot's status, and whether the devices moved.
watch() {
  local out devices
  boots=$((boots + 1))
  hold_numbers ${last#devices }
  out=$(boot "$status" 2>&1)
  devices=$(head -n1 <<< "$out")
  [[ -n $last && $devices != "$last" ]] && moved=$((moved + 1))
  last=$devices
  expect "$1" "$2" "$(tail -n +2 <<< "$out")"
}

out=$(boot '"$T" init > /dev/null && echo c > /var/sysmgr/startup-cfg/ascii/system.cfg &&
  "$T" save --yes > /dev/null && '"$status" 2>&1)
last=$(head -n1 <<< "$out")
expect "the first boot's save" "status 0" "$(tail -n +2 <<< "$out")"
for n in 2 3 4 5; do watch "boot $n after the save" "status 0"; done

# A byte that names neither slot: its low six bits those of no slot.
boot 'd0=$(stat -c %d /mnt/cfg/0) d1=$(stat -c %d /mnt/cfg/1)
  for (( v = 0; v == (d0 & 63) || v == (d1 & 63); v++ )); do :; done
  printf "\\$(printf %03o "$v")" | dd of=/sim/cmos bs=1 seek=896 conv=notrunc status=none' > /dev/null
for n in 1 2 3; do watch "boot $n with a byte naming neither slot" "status 6"; done
out=$(boot '"$T" load > /dev/null && "$T" save --yes > /dev/null; '"$status" 2>&1)
expect "a save puts it right" "status 0" "$(tail -n +2 <<< "$out")"
last=$(head -n1 <<< "$out")
for n in 1 2 3; do watch "boot $n after that save" "status 0"; done

# Without new device numbers the boots would show nothing.
(( moved > 0 )) || { echo "FAIL: the slots kept their device numbers in all $boots boots"; failed=$((failed + 1)); }
echo "$boots boots checked, the devices moved in $moved; $failed failures"
(( failed == 0 ))
