#!/usr/bin/env bash
# Crash consistency of save and mirrors: the saving process is killed at its
# N-th command, for every N, at its N-th flush, for every N, and at the N-th
# change to a slot's entries that it or a tool it started makes (a tool cut
# half-way), for every N; the switch then boots from what was written, from
# only what was flushed, and from what was flushed with the label files'
# newest times (sim/switch --boot-from), and loads.  Each boot must load one
# whole configuration: the old one from the old slot, or the new one from
# the new slot; once the operation has returned, the new one.  A guarded
# save over a damaged current slot must keep a sound configuration current
# throughout, the damaged one only while nothing of either slot has changed.
# The commands, flushes and changes are counted first in a run that is not
# killed (the switch lists them), and fewer kill points than that fail the
# test.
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
# leaves the source current; a guarded save of C with slot 1 damaged, which
# first mirrors slot 0 (A) onto it (A current in slot 0, then in slot 1),
# then saves into slot 0.
declare -A before=([save]="B in slot 1" [mirror]="B in slot 1" [mirror_older]="B in slot 1"
                   [guarded_repair]="damaged B in slot 1")
declare -A during=([mirror_older]="A in slot 0" [guarded_repair]="A in slot 0|A in slot 1")
declare -A after=([save]="C in slot 0" [mirror]="B in slot 0" [mirror_older]="A in slot 1"
                  [guarded_repair]="C in slot 0")
# The switch an operation starts from, when not setup/.
declare -A origin=([guarded_repair]=setup-damaged)
[[ -n ${after[$op]:-} ]] || { echo "FAIL: unknown operation '$op'"; exit 1; }

# The switch every run starts from, kept in setup/, and the same with slot 1
# damaged, in setup-damaged/.
mkdir "$work/setup"
sw --state "$work/setup" -- "$harness" setup "$work" || { echo "FAIL: setup"; exit 1; }
if [[ -n ${origin[$op]:-} ]]; then
  cp -a "$work/setup" "$work/setup-damaged" &&
    sw --state "$work/setup-damaged" -- "$harness" damage "$work" || { echo "FAIL: damage"; exit 1; }
fi

# attempt ID OP WHAT [OPTION...] -- COMMAND...: COMMAND (OP) on OP's starting
# switch, in $work/ID, then a boot in each mode; leaves COMMAND's exit status
# in ID/rc and a line for each failure in ID/failures.
attempt() {
  local id=$1 op=$2 what=$3 want mode got rc dir=$work/$1
  shift 3
  rm -rf "$dir" && mkdir "$dir" && cp -a "$work/${origin[$op]:-setup}" "$dir/run"
  sw --state "$dir/run" --keep-flushed "$@"
  rc=$?
  echo "$rc" > "$dir/rc"
  : > "$dir/failures"
  case $rc in
    0) want=${after[$op]} ;;
    137) want="${before[$op]}|${during[$op]:+${during[$op]}|}${after[$op]}" ;;
    124) echo "$op $what: did not end within $point_seconds s" >> "$dir/failures"; return ;;
    *) echo "$op $what: exited $rc" >> "$dir/failures"; return ;;
  esac
  # The boots are independent: each from its own copy, all at once.
  for mode in "${modes[@]}"; do
    cp -a "$dir/run" "$dir/boot-$mode" &&
      sw --state "$dir/boot-$mode" --boot-from "$mode" -- "$harness" check "$work" > "$dir/got-$mode" &
  done
  wait
  for mode in "${modes[@]}"; do
    got=$(cat "$dir/got-$mode" 2>/dev/null)
    [[ $got =~ ^($want)$ ]] ||
      echo "$op $what, booted from $mode: loaded '${got:-nothing}', want $want" >> "$dir/failures"
  done
  rm -rf "$dir/run" "$dir"/boot-*
}

# collect ID: the failures of attempt ID counted and shown; rc set.
collect() {
  local line
  rc=$(cat "$work/$1/rc" 2>/dev/null) || rc=-1
  while IFS= read -r line; do fail "$line"; done < "$work/$1/failures"
}

# sweep OP KIND OPTION LIST: OP killed at every N by OPTION N until it
# completes, $jobs kill points at a time; fails unless at least as many
# points were tried as LIST, the commands, flushes or changes of the run not
# killed, has lines (more than 0).
sweep() {
  local op=$1 kind=$2 option=$3 list=$4 n=1 k expected tried=0 line done=0
  expected=$(wc -l < "$list")
  while (( !done && n <= expected + 50 )); do
    for (( k = n; k < n + jobs; k++ )); do
      line=$(sed -n "${k}p" "$list")
      attempt "a$k" "$op" "$option $k${line:+ ($line)}" "$option" "$k" -- "$harness" "$op" "$work" &
    done
    wait
    for (( k = n; k < n + jobs && !done; k++ )); do
      collect "a$k"
      (( rc == 137 )) || done=1
      tried=$k
    done
    n=$((n + jobs))
  done
  rm -rf "$work"/a[0-9]*
  # The last point tried is the one the operation completed at.
  tried=$((tried - 1))
  (( rc == 0 )) || fail "$op: did not complete after $tried kill points at $kind"
  (( expected > 0 && tried >= expected )) || fail "$op: $tried kill points at $kind tried, $expected counted"
  total=$((total + tried))
  summary="$op ($CRASH_LIBRARY_JOBS library job$( (( CRASH_LIBRARY_JOBS > 1 )) && echo s)): $tried kill points at $kind ($expected counted)"
}

# Not killed (a kill point it never reaches), every boot mode checked: the
# commands the switch counts, the flushes it traces and, as a floor for the
# first, the commands the library's log announces.
attempt full "$op" "not killed" --kill-at 1000000 --kill-at-change 1000000 --trace-flushes -- /bin/bash -c \
  '"$0" "$1" "$2" "$2/$1.log"; rc=$?; cut -d" " -f2- /sim/commands.log > "$2/$1.commands"
   grep -E "^(sync|syncfs|fsync|fdatasync)( |\$)" /sim/calls.log > "$2/$1.flushes"
   cut -d" " -f2- /sim/changes.log > "$2/$1.changes"; exit "$rc"' \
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
echo "$total kill points tried, each booted from ${modes[*]}; $failed failures"
(( failed == 0 ))
