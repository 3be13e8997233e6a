#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Crash consistency of the operations that write slots: the process is
# killed at its N-th command, for every N, at its N-th flush, for every N,
# and at the N-th change to a slot's entries that it or a tool it started
# makes (a tool cut half-way), for every N; the switch then boots from what
# was written, from only what was flushed, and from what was flushed with
# the label files' newest times (sim/switch --boot-from), and does what a
# switch does after a cut (crash_harness boot_check): the start-up load, a
# guarded save of a changed staging, the start-up load again.  Each load
# must bring back one whole configuration of one save, every file of it
# and nothing of another (the first load: the old one from the old slot,
# or the new one from the new slot; once the operation has returned, the
# new one; falling back to the other slot only where the table says so),
# the save must leave what the first load got whole in a slot, and the
# second load must bring back what was saved.  The writes of a save on
# trial are swept the same way: the save on trial, the trial boot's record
# that its boot began, the confirm and the start that goes back; their
# first load must also be the trial boot or the going back where the table
# says so, and never leave a trial standing but the one whose boot it
# began (the previous configuration or the trial's, never neither, nor the
# trial's kept where the next start must go back).  Every slot judged sound
# before the load must hold one whole configuration; a slot that holds
# files of two saves must be judged damaged, and the kill points that left
# a labelled slot judged damaged are counted: a save's sweep that never
# left one has not reached the state the checks exist for and fails, and
# the operations that unlabel what they write first must never leave one.
# A load that answers STARTCFG_ERR_DAMAGED would be right only where no
# slot held a whole configuration before the cut; every starting switch
# here holds one whole (A in slot 0, or, for a trial, B in slot 1), so no
# case allows it.  The commands, flushes and changes are counted first in
# a run that is not killed (the switch lists them), and fewer kill points
# than that fail the test (a sweep may start later where the table
# first_at says: its earlier points are another sweep's, which the script
# checks).
#
# One run sweeps one operation at one kind of kill point, so that ctest
# holds cases of bounded size; the time allowed follows the work: each run
# of the switch (an operation, a boot) gets POINT_SECONDS (default 300),
# and one that does not end in time fails its point, whatever the machine's
# load makes of the whole.
# Usage: crash_test.sh SIM_SWITCH HARNESS WORKDIR OP LIBRARY_JOBS commands|flushes|changes
set -uo pipefail
sim=$1 harness=$2 work=$3 op=$4 kind=$6
export CRASH_LIBRARY_JOBS=$5  # read by the harness
rm -rf "$work" && mkdir -p "$work"
modes=(written flushed flushed+labels)
jobs=${CRASH_JOBS:-3}  # kill points tried at once, each with three boots
point_seconds=${POINT_SECONDS:-300}
failed=0 total=0 summary=

sw() {
  timeout -k 10 "$point_seconds" "$sim" --max-vdc 2 --bind "$work" "$@"
  local rc=$?
  (( rc != 124 )) || echo "the switch did not end within $point_seconds s: $*" >&2
  return "$rc"
}
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# A save of C over A (slot 0) and B (slot 1, current); a mirror of the
# current slot onto the other; a mirror of the other slot (A) onto the
# current one, which, cut short once the current slot's label is gone,
# leaves the source current; a guarded save of C, which unlabels slot 0
# before it saves into it; the same with slot 1 damaged, where the load
# falls back to slot 0 until the guarded save has mirrored slot 0 (A) onto
# slot 1 (A current in slot 0, then in slot 1) and saved into slot 0; the
# start-up load with slot 1 damaged, which loads slot 0 and stamps it; the
# bin write erase, VDC by VDC, slot 0 first: a tree cut between its erase
# and its record is damaged, so the load then falls back to slot 0, erased
# as far as the cut came.
#
# A save on trial of C into slot 0 (a guarded save: slot 0 unlabelled
# first), whose completion leaves the next start its trial boot ("on
# trial"); that trial boot, whose record of the boot begun, once on flash,
# makes the next start go back to B in slot 1; the confirm after the trial
# boot, which keeps C; the start that goes back, which stamps slot 1 first
# and only then removes slot 0's trial file, so that a cut anywhere leaves
# slot 0 current with its trial boot begun (the next start goes back) or
# slot 1 current.
declare -A before=([save]="B in slot 1" [mirror]="B in slot 1" [mirror_older]="B in slot 1"
                   [guarded_save]="B in slot 1" [guarded_repair]="A in slot 0, falling back from slot 1"
                   [fallback_load]="A in slot 0, falling back from slot 1" [write_erase_binary]="B in slot 1"
                   [trial_save]="B in slot 1" [trial_boot]="C in slot 0, on trial"
                   [confirm]="B in slot 1, going back from slot 0" [go_back]="B in slot 1, going back from slot 0")
declare -A during=([mirror_older]="A in slot 0" [guarded_repair]="A in slot 0|A in slot 1"
                   [write_erase_binary]="B without vdc 1's bin in slot 1|A without vdc 1's bin in slot 0, falling back from slot 1|A without bin in slot 0, falling back from slot 1")
declare -A after=([save]="C in slot 0" [mirror]="B in slot 0" [mirror_older]="A in slot 1"
                  [guarded_save]="C in slot 0" [guarded_repair]="C in slot 0" [fallback_load]="A in slot 0"
                  [write_erase_binary]="B without bin in slot 1" [trial_save]="C in slot 0, on trial"
                  [trial_boot]="B in slot 1, going back from slot 0" [confirm]="C in slot 0" [go_back]="B in slot 1")
# Where a sweep starts, when its earlier kill points are another sweep's
# from the same switch: the save on trial writes what the guarded save
# writes, kill point for kill point, until its trial file: "PATTERN OP",
# the first line that matches PATTERN, OP the sweep whose lines before it
# must be the same.
declare -A first_at=([trial_save.changes]="cfgtrial guarded_save")
# What every kill point of a kind must leave, where it lies past the
# writes that decide: each command of the trial boot's and of the going
# back's load runs once the boot begun, or the stamp of slot 1, is on flash.
declare -A killed=([trial_boot.commands]="B in slot 1, going back from slot 0" [go_back.commands]="B in slot 1")
# The switch an operation starts from, when not setup/, and how each is
# made: from which switch, by which step.
declare -A origin=([guarded_repair]=setup-damaged [fallback_load]=setup-damaged [trial_boot]=setup-trial
                   [confirm]=setup-trial-begun [go_back]=setup-trial-begun)
declare -A made_from=([setup-damaged]="setup damage" [setup-trial]="setup trial_save"
                      [setup-trial-begun]="setup-trial trial_boot")
# Kill points that leave a labelled slot judged damaged: a save must leave
# some (its old label over what the cut left of it); what unlabels the slot
# it writes first, never, nor what writes only labels and trial files; the
# others start from a damaged slot or change slots in place, and may.
declare -A labelled_damage=([save]=some [mirror]=none [mirror_older]=none [guarded_save]=none [trial_save]=none
                            [trial_boot]=none [confirm]=none [go_back]=none)
[[ -n ${after[$op]:-} ]] || { echo "FAIL: unknown operation '$op'"; exit 1; }

# The switch every run starts from, kept in setup/, and the one OP starts
# from, made from it step by step: slot 1 damaged in setup-damaged/, the
# save on trial done in setup-trial/, its trial boot too in
# setup-trial-begun/.
mkdir "$work/setup"
sw --state "$work/setup" -- "$harness" setup "$work" || { echo "FAIL: setup"; exit 1; }
make_origin() {
  local from step
  [[ -d $work/$1 ]] && return
  read -r from step <<< "${made_from[$1]}"
  make_origin "$from" && cp -a "$work/$from" "$work/$1" &&
    sw --state "$work/$1" -- "$harness" "$step" "$work" || { echo "FAIL: $step for $1"; exit 1; }
}
[[ -z ${origin[$op]:-} ]] || make_origin "${origin[$op]}"

# listing DIR: every entry of a tree with its type, mode, time, a file's
# size and content, a link's target.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf '%p d %m %T@\n' \) -o -printf '%p %y %m %s %T@ %l\n' |
     LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort)
}
# same_trees STATE: whether a boot from what was flushed finds the trees a
# boot from all that was written finds (sim/switch --boot-from).
same_trees() {
  local s
  for s in 0 1; do
    [[ ! -d $1/flushed$s || $(listing "$1/flushed$s") == "$(listing "$1/slot$s")" ]] || return 1
  done
}
# same_labels STATE: whether the labels' last times change nothing of what
# was flushed: each label written lies there with its time, or has no
# directory there to be created in.
same_labels() {
  local s label
  for s in 0 1; do
    [[ -d $1/flushed$s ]] || continue
    while IFS= read -r -d '' label; do
      if [[ -f $1/flushed$s/$label ]]; then
        [[ $(stat -c %Y.%y "$1/flushed$s/$label") == "$(stat -c %Y.%y "$1/slot$s/$label")" ]] || return 1
      else
        [[ ! -d $1/flushed$s/$(dirname "$label") ]] || return 1
      fi
    done < <(cd "$1/slot$s" && find . -name cfglabel.sysmgr -type f -printf '%P\0')
  done
}

# attempt ID OP WHAT [OPTION...] -- COMMAND...: COMMAND (OP) on OP's starting
# switch, in $work/ID, then a boot in each mode; leaves COMMAND's exit status
# in ID/rc, a line for each failure in ID/failures, and ID/damaged when a
# boot found a labelled slot judged damaged.
attempt() {
  local id=$1 op=$2 what=$3 want mode got slots rc dir=$work/$1
  shift 3
  rm -rf "$dir" && mkdir "$dir" && cp -a "$work/${origin[$op]:-setup}" "$dir/run"
  sw --state "$dir/run" --keep-flushed "$@"
  rc=$?
  echo "$rc" > "$dir/rc"
  : > "$dir/failures"
  case $rc in
    0) want=${after[$op]} ;;
    137) want=${killed[$op.$kind]:-"${before[$op]}|${during[$op]:+${during[$op]}|}${after[$op]}"} ;;
    124) echo "$op $what: did not end within $point_seconds s" >> "$dir/failures"; return ;;
    *) echo "$op $what: exited $rc" >> "$dir/failures"; return ;;
  esac
  # A boot from the same trees as an earlier mode's decides the same: that
  # mode shares its verdict (from[mode]).  The others are independent: each
  # from its own copy, all at once.
  local -A from=([written]=written [flushed]=flushed [flushed+labels]=flushed+labels)
  same_trees "$dir/run" && from[flushed]=written
  same_labels "$dir/run" && from[flushed+labels]=${from[flushed]}
  for mode in "${modes[@]}"; do
    [[ ${from[$mode]} == "$mode" ]] || { echo shared >> "$dir/boots"; continue; }
    echo run >> "$dir/boots"
    { cp -a "$dir/run" "$dir/boot-$mode" &&
        sw --state "$dir/boot-$mode" --boot-from "$mode" -- "$harness" boot_check "$work" \
          > "$dir/got-$mode" 2> "$dir/err-$mode"
      echo $? > "$dir/rc-$mode"; } &
  done
  wait
  for mode in "${modes[@]}"; do
    local m=${from[$mode]} as=
    [[ $m == "$mode" ]] || as=" (the trees of $m)"
    got= slots=
    { read -r got; read -r slots; } < "$dir/got-$m"
    if [[ $(cat "$dir/rc-$m") != 0 ]]; then
      echo "$op $what, booted from $mode$as: the check failed: $(tail -n 3 "$dir/err-$m" | tr '\n' ' ')" >> "$dir/failures"
    elif [[ ! $got =~ ^($want)$ ]]; then
      echo "$op $what, booted from $mode$as: loaded '${got:-nothing}', want $want" >> "$dir/failures"
    fi
    [[ $slots == *" damaged"* ]] && : > "$dir/damaged"
    echo "${got:-nothing}" >> "$dir/loads"
  done
  rm -rf "$dir/run" "$dir"/boot-*
}

# collect ID: the failures of attempt ID counted and shown; rc set, and
# damaged 1 when a boot found a labelled slot judged damaged.
collect() {
  local line
  rc=$(cat "$work/$1/rc" 2>/dev/null) || rc=-1
  damaged=0
  [[ -e $work/$1/damaged ]] && damaged=1
  while IFS= read -r line; do fail "$line"; done < "$work/$1/failures"
}

# sweep OP KIND OPTION LIST: OP killed at every N by OPTION N until it
# completes, $jobs kill points at a time, from the first line of LIST that
# first_at names for OP and KIND on; fails unless the points tried reach
# the number of lines of LIST, the commands, flushes or changes of the run
# not killed (more than 0), and unless the kill points that left a
# labelled slot judged damaged are as OP's entry of labelled_damage says.
sweep() {
  local op=$1 kind=$2 option=$3 list=$4 n=1 k expected tried=0 line done=0 hits=0 first=1
  expected=$(wc -l < "$list")
  if [[ -n ${first_at[$op.$kind]:-} ]]; then
    local pattern twin
    read -r pattern twin <<< "${first_at[$op.$kind]}"
    first=$(grep -n -m 1 -E -- "$pattern" "$list" | cut -d: -f1)
    [[ -n $first ]] || { fail "$op: no $kind kill point matches '$pattern'"; first=1; }
    # The twin's lists, from a run not killed on its own starting switch.
    [[ -z ${origin[$twin]:-} ]] || make_origin "${origin[$twin]}"
    rm -rf "$work/twin" && cp -a "$work/${origin[$twin]:-setup}" "$work/twin" &&
      sw --state "$work/twin" --kill-at 1000000 --kill-at-change 1000000 --trace-flushes -- /bin/bash -c "$lists" \
        "$harness" "$twin" "$work" || fail "$twin: the run not killed failed"
    [[ $(head -n $((first - 1)) "$list") == "$(head -n $((first - 1)) "$work/$twin.$kind")" ]] ||
      { fail "$op: its $kind before the $first-th are not $twin's"; first=1; }
    rm -rf "$work/twin"
    n=$first tried=$((first - 1))
  fi
  : > "$work/loads"
  : > "$work/boots"
  while (( !done && n <= expected + 50 )); do
    for (( k = n; k < n + jobs; k++ )); do
      line=$(sed -n "${k}p" "$list")
      attempt "a$k" "$op" "$option $k${line:+ ($line)}" "$option" "$k" -- "$harness" "$op" "$work" &
    done
    wait
    for (( k = n; k < n + jobs && !done; k++ )); do
      collect "a$k"
      (( rc == 137 )) || done=1
      (( rc == 137 )) && hits=$((hits + damaged)) && cat "$work/a$k/loads" >> "$work/loads" &&
        cat "$work/a$k/boots" >> "$work/boots"
      tried=$k
    done
    n=$((n + jobs))
  done
  rm -rf "$work"/a[0-9]*
  # The last point tried is the one the operation completed at.
  tried=$((tried - 1))
  (( rc == 0 )) || fail "$op: did not complete after $tried kill points at $kind"
  (( expected > 0 && tried >= expected )) || fail "$op: $tried kill points at $kind tried, $expected counted"
  case ${labelled_damage[$op]:-any} in
    some) (( hits > 0 )) || fail "$op: no kill point at $kind left a labelled slot judged damaged" ;;
    none) (( hits == 0 )) || fail "$op: $hits kill points at $kind left a labelled slot judged damaged" ;;
  esac
  total=$((total + tried - first + 1))
  summary="$op ($CRASH_LIBRARY_JOBS library job$( (( CRASH_LIBRARY_JOBS > 1 )) && echo s)): $((tried - first + 1)) kill points at $kind ($expected counted$( (( first > 1 )) && echo ", from $first on")), $hits of them left a labelled slot judged damaged; $(grep -c run "$work/boots") boots run, $(grep -c shared "$work/boots") sharing the verdict of one from the same trees; the first loads of their boots: $(sort "$work/loads" | uniq -c | sed 's/^ *//' | paste -sd ';' | sed 's/;/; /g')"
}

# Not killed (a kill point it never reaches), every boot mode checked: the
# commands the switch counts, the flushes it traces and, as a floor for the
# first, the commands the library's log announces.
# (A run that lists them: the operation $1 of the harness $0 in $2, its
# lists in $2/$1.commands, .flushes and .changes.)
lists='"$0" "$1" "$2" "$2/$1.log"; rc=$?; cut -d" " -f2- /sim/commands.log > "$2/$1.commands" 2>/dev/null
  grep -E "^(sync|syncfs|fsync|fdatasync)( |\$)" /sim/calls.log > "$2/$1.flushes"
  cut -d" " -f2- /sim/changes.log > "$2/$1.changes"; exit "$rc"'
attempt full "$op" "not killed" --kill-at 1000000 --kill-at-change 1000000 --trace-flushes -- /bin/bash -c "$lists" \
  "$harness" "$op" "$work"
collect full
(( rc == 0 )) || fail "$op: the run not killed exited $rc"
announced=$(grep -c '^Executing "' "$work/$op.log")
(( $(wc -l < "$work/$op.commands") >= announced )) ||
  fail "$op: the switch counted fewer commands than the library's log announces ($announced)"

case $kind in
  commands) sweep "$op" commands --kill-at "$work/$op.commands" ;;
  flushes) sweep "$op" flushes --kill-at-flush "$work/$op.flushes" ;;
  changes) sweep "$op" changes --kill-at-change "$work/$op.changes" ;;
  *) fail "unknown kind of kill point '$kind'" ;;
esac

echo "$summary"
echo "$total kill points tried, each booted from ${modes[*]} (a mode that finds the trees of another shares its verdict); $failed failures"
(( failed == 0 ))
