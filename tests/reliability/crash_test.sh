#!/usr/bin/env bash
# Crash consistency of save and mirror: the saving process is killed at its
# N-th command, for every N, and at its N-th flush, for every N; the switch
# then boots from what was written, from only what was flushed, and from
# what was flushed with the label files' newest times (sim/switch
# --boot-from), and loads.  Each boot must load one whole configuration:
# the old one from the old slot, or the new one from the new slot; once the
# operation has returned, the new one.  The commands and flushes are
# counted first in a run that is not killed (the switch lists them), and
# fewer kill points than that fail the test.
# Usage: crash_test.sh SIM_SWITCH HARNESS WORKDIR
set -uo pipefail
sim=$1 harness=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
modes=(written flushed flushed+labels)
failed=0 total=0 summary=()

sw() { "$sim" --max-vdc 2 --bind "$work" "$@"; }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# A save of C over A (slot 0) and B (slot 1, current); a mirror of the
# current slot onto the other.
declare -A before=([save]="B in slot 1" [mirror]="B in slot 1")
declare -A after=([save]="C in slot 0" [mirror]="B in slot 0")

# The switch every run starts from, kept in setup/.
mkdir "$work/setup"
sw --state "$work/setup" -- "$harness" setup "$work" || { echo "FAIL: setup"; exit 1; }

# attempt OP WHAT [OPTION...] -- COMMAND...: COMMAND (OP) on the set-up
# switch, then a boot in each mode; sets rc to COMMAND's exit status.
attempt() {
  local op=$1 what=$2 want mode got
  shift 2
  rm -rf "$work/run" && cp -a "$work/setup" "$work/run"
  sw --state "$work/run" --keep-flushed "$@"
  rc=$?
  case $rc in
    0) want=${after[$op]} ;;
    137) want="${before[$op]}|${after[$op]}" ;;
    *) fail "$op $what: exited $rc"; return ;;
  esac
  # The boots are independent: each from its own copy, all at once.
  for mode in "${modes[@]}"; do
    rm -rf "$work/boot-$mode" "$work/got-$mode" && cp -a "$work/run" "$work/boot-$mode" &&
      sw --state "$work/boot-$mode" --boot-from "$mode" -- "$harness" check "$work" > "$work/got-$mode" &
  done
  wait
  for mode in "${modes[@]}"; do
    got=$(cat "$work/got-$mode" 2>/dev/null)
    [[ $got =~ ^($want)$ ]] || fail "$op $what, booted from $mode: loaded '${got:-nothing}', want $want"
  done
}

# sweep OP KIND OPTION LIST: OP killed at every N by OPTION N until it
# completes; fails unless at least as many points were tried as LIST, the
# commands or flushes of the run not killed, has lines (more than 0).
sweep() {
  local op=$1 kind=$2 option=$3 list=$4 n=1 expected tried line
  expected=$(wc -l < "$list")
  while (( n <= expected + 50 )); do
    line=$(sed -n "${n}p" "$list")
    attempt "$op" "$option $n${line:+ ($line)}" "$option" "$n" -- "$harness" "$op" "$work"
    (( rc == 137 )) || break
    n=$((n + 1))
  done
  tried=$((n - 1))
  (( rc == 0 )) || fail "$op: did not complete after $tried kill points at $kind"
  (( expected > 0 && tried >= expected )) || fail "$op: $tried kill points at $kind tried, $expected counted"
  total=$((total + tried))
  summary+=("$op ($CRASH_JOBS job$( (( CRASH_JOBS > 1 )) && echo s)): $tried kill points at $kind ($expected counted)")
}

# The save with one job and with four (CRASH_JOBS, read by the harness),
# the mirror with one.
for run in save:1 save:4 mirror:1; do
  op=${run%%:*}
  export CRASH_JOBS=${run#*:}
  # Not killed (a kill point it never reaches), every boot mode checked: the
  # commands the switch counts, the flushes it traces and, as a floor for
  # the first, the commands the library's log announces.
  rm -f "$work/$op".*
  attempt "$op" "not killed" --kill-at 1000000 --trace-flushes -- /bin/bash -c \
    '"$0" "$1" "$2" "$2/$1.log"; rc=$?; cut -d" " -f2- /sim/commands.log > "$2/$1.commands"
     grep -E "^(sync|syncfs|fsync|fdatasync)( |\$)" /sim/calls.log > "$2/$1.flushes"; exit "$rc"' \
    "$harness" "$op" "$work"
  announced=$(grep -c '^Executing "' "$work/$op.log")
  (( $(wc -l < "$work/$op.commands") >= announced )) ||
    fail "$op: the switch counted fewer commands than the library's log announces ($announced)"
  sweep "$op" commands --kill-at "$work/$op.commands"
  sweep "$op" flushes --kill-at-flush "$work/$op.flushes"
done

printf '%s\n' "${summary[@]}"
echo "$total kill points tried, each booted from ${modes[*]}; $failed failures"
(( failed == 0 ))
