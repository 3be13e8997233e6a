#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A power cut at the block device: the slots are loop-mounted images
# (sim/switch --slots-fs) and the saving process is killed at its N-th
# command, for every N, and at its N-th flush, for every N, of a save, of
# a mirror and of the writes of a save on trial: the save on trial, the
# trial boot's record that its boot began, the confirm (flushes only: it
# runs no command) and the start that goes back to the previous slot.  At
# each kill point the slot images are copied as the block devices hold
# them, nothing synced (--cut-to): what the file systems had not yet
# written is lost, as in a power cut.  e2fsck -fy repairs each copy (exit 4
# or more, errors left, fails), the switch boots from the copies and does
# what crash_test.sh's boots do (crash_harness boot_check: the start-up
# load, a guarded save, the load again): the first load must bring back one
# whole configuration of one save from the right slot, the old one or the
# new one (once the call returned, the new one), with no fallback, and,
# for a trial, be its trial boot or go back to the previous slot as
# crash_test.sh's tables say; every slot judged sound must hold one whole
# configuration; the save must leave the first load's configuration whole
# and the second load bring back what it saved.  The kill points that left
# a labelled slot judged damaged are counted: the save's sweeps must reach
# that state; the mirror's and the save on trial's, which unlabel what they
# write first, and those of the trial's other writes, which write only
# labels and trial files, never.
# Fewer kill points than a run not killed counts fail the test.
#
# A sync() anywhere on the host flushes these file systems too: run it
# alone, never beside other tests.  Needs root (sim/switch --slots-fs).
# Usage: block_crash_test.sh SIM_SWITCH HARNESS WORKDIR FS [MOUNT-OPTIONS]
# Prints one line per operation and kind: kill points, those where data
# written before the cut was lost, and what fsck did.
set -uo pipefail
sim=$1 harness=$2 work=$3 fs=$4 opts=${5:-}
rm -rf "$work" && mkdir -p "$work"
failed=0 total=0 summary=()

sw() { "$sim" --max-vdc 2 --bind "$work" --slots-fs "$fs" ${opts:+--slots-mount-opts "$opts"} "$@"; }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

declare -A before=([save]="B in slot 1" [mirror]="B in slot 1" [trial_save]="B in slot 1"
                   [trial_boot]="C in slot 0, on trial" [confirm]="B in slot 1, going back from slot 0"
                   [go_back]="B in slot 1, going back from slot 0")
declare -A after=([save]="C in slot 0" [mirror]="B in slot 0" [trial_save]="C in slot 0, on trial"
                  [trial_boot]="B in slot 1, going back from slot 0" [confirm]="C in slot 0" [go_back]="B in slot 1")
# Every command of the trial boot's and of the going back's load runs once
# the boot begun, or the stamp of slot 1, is on flash.
declare -A killed=([trial_boot.commands]="B in slot 1, going back from slot 0" [go_back.commands]="B in slot 1")
# Kill points that leave a labelled slot judged damaged, at commands and at
# flushes: the save some (a label over what its record does not match), the
# others none.
declare -A labelled_damage=([save]=some [mirror]=none [trial_save]=none [trial_boot]=none [confirm]=none
                            [go_back]=none)
# The switch each operation starts from, when not setup, made from another
# by a step; the kinds of kill point swept, when not both.
declare -A origin=([trial_boot]=setup-trial [confirm]=setup-trial-begun [go_back]=setup-trial-begun)
declare -A made_from=([setup-trial]="setup trial_save" [setup-trial-begun]="setup-trial trial_boot")
declare -A kinds=([confirm]=flushes)

# The switch every run starts from: A in slot 0, B in slot 1 (current), C
# staged; the same after the save on trial, and after its trial boot; each
# synced into base-NAME, so that the images hold all of it.
SIM_SLOTS_FS= "$sim" --max-vdc 2 --bind "$work" --state "$work/setup" -- "$harness" setup "$work" ||
  { echo "FAIL: setup"; exit 1; }
for start in setup-trial setup-trial-begun; do
  read -r from step <<< "${made_from[$start]}"
  cp -a "$work/$from" "$work/$start" &&
    SIM_SLOTS_FS= "$sim" --max-vdc 2 --bind "$work" --state "$work/$start" -- "$harness" "$step" "$work" ||
    { echo "FAIL: $step for $start"; exit 1; }
done
for start in setup setup-trial setup-trial-begun; do
  sw --state "$work/$start" --cut-to "$work/base-$start" -- sync || { echo "FAIL: the images of $start"; exit 1; }
done

# What a slot tree holds: every entry's type, size, time and content.
listing() { (cd "$1" && find . -mindepth 1 -printf '%p %y %s %T@\n' | LC_ALL=C sort &&
             find . -type f -exec md5sum {} + | LC_ALL=C sort); }

# attempt OP OPTION N: OP from the base switch, killed by OPTION N; then
# fsck of the cut images and a boot from them.  Sets rc (OP's exit
# status), dropped (1 when the cut lost data written before it) and
# damaged (1 when the boot found a labelled slot judged damaged), and
# counts what e2fsck did.
attempt() {
  local op=$1 option=$2 n=$3 dir=$work/run want got slots s code
  rm -rf "$dir" "$work/cut" && cp -a "$work/base-${origin[$op]:-setup}" "$dir"
  sw --state "$dir" --cut-to "$work/cut" "$option" "$n" -- "$harness" "$op" "$work" 2>/dev/null
  rc=$?
  case $rc in
    0) want=${after[$op]} ;;
    137) want=${killed[$op.$kind]:-"${before[$op]}|${after[$op]}"} ;;
    *) fail "$op $option $n: exited $rc"; return ;;
  esac
  for s in 0 1; do
    e2fsck -fy "$work/cut/slot$s.img" > "$work/fsck$s.log" 2>&1
    code=$?
    (( code < 4 )) || fail "$op $option $n: e2fsck left errors in slot $s (exit $code): $(tail -n 3 "$work/fsck$s.log" | xargs)"
    # What it did: a journal replayed, or a repair it answered yes to.
    grep -q 'recovering journal' "$work/fsck$s.log" && replays=$((replays + 1))
    grep -qE '\? yes$|FIXED' "$work/fsck$s.log" && repairs=$((repairs + 1))
    images=$((images + 1))
  done
  # The boot copies the trees it found before the check writes them; the
  # killed run's state holds all it wrote.
  rm -rf "$work/found0" "$work/found1"
  if sw --state "$work/cut" -- /bin/bash -c \
       'cp -a /mnt/cfg/0 "$1/found0" && cp -a /mnt/cfg/1 "$1/found1" && exec "$0" boot_check "$1"' \
       "$harness" "$work" > "$work/got" 2> "$work/err"; then
    { read -r got; read -r slots; } < "$work/got"
    [[ $got =~ ^($want)$ ]] || fail "$op $option $n: loaded '${got:-nothing}', want $want"
  else
    fail "$op $option $n: the check failed: $(tail -n 3 "$work/err" | tr '\n' ' ')"
  fi
  damaged=0
  [[ ${slots:-} == *" damaged"* ]] && damaged=1
  dropped=0
  for s in 0 1; do
    [[ $(listing "$dir/slot$s") == "$(listing "$work/found$s")" ]] || dropped=1
  done
}

for op in save mirror trial_save trial_boot confirm go_back; do
  # Not killed: the commands and flushes to sweep.
  rm -rf "$work/full" && cp -a "$work/base-${origin[$op]:-setup}" "$work/full"
  sw --state "$work/full" --kill-at 1000000 --trace-flushes -- /bin/bash -c \
    '"$0" "$1" "$2"; rc=$?; cut -d" " -f2- /sim/commands.log > "$2/$1.commands" 2>/dev/null
     grep -cE "^(sync|syncfs|fsync|fdatasync)( |\$)" /sim/calls.log > "$2/$1.flushes"; exit "$rc"' \
    "$harness" "$op" "$work" || fail "$op: the run not killed failed"
  for kind in ${kinds[$op]:-commands flushes}; do
    option=--kill-at
    [[ $kind == flushes ]] && option=--kill-at-flush
    if [[ $kind == commands ]]; then expected=$(wc -l < "$work/$op.commands"); else expected=$(cat "$work/$op.flushes"); fi
    tried=0 drops=0 hits=0 replays=0 repairs=0 images=0 n=1
    while (( n <= expected + 20 )); do
      attempt "$op" "$option" "$n"
      (( rc == 137 )) || break
      (( drops += dropped, hits += damaged ))
      tried=$n
      n=$((n + 1))
    done
    (( rc == 0 )) || fail "$op: did not complete after $tried kill points at $kind"
    (( expected > 0 && tried >= expected )) || fail "$op: $tried kill points at $kind tried, $expected counted"
    case ${labelled_damage[$op]} in
      some) (( hits > 0 )) || fail "$op: no kill point at $kind left a labelled slot judged damaged" ;;
      none) (( hits == 0 )) || fail "$op: $hits kill points at $kind left a labelled slot judged damaged" ;;
    esac
    total=$((total + tried))
    summary+=("$fs${opts:+ ($opts)}, $op: $tried kill points at $kind ($expected counted), a labelled slot judged damaged after $hits, written data lost at $drops; e2fsck over $images images (the completed run's too): $replays journals replayed, $repairs repaired")
  done
done

printf '%s\n' "${summary[@]}"
echo "$fs: $total kill points, each image copied unsynced, fsck'd and booted; $failed failures"
(( failed == 0 ))
