#!/usr/bin/env bash
# Crash consistency of save and mirror: for every N, the switch is killed
# when the saving process starts its N-th command, then boots again and
# loads.  What comes back must be one whole configuration, the one before
# or the one after, from the slot the labels name.
# Usage: crash_test.sh SIM_SWITCH HARNESS WORKDIR
set -uo pipefail
sim=$1 harness=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
state=$work/state
total=0 failed=0

boot() { "$sim" --state "$state" --bind "$work" --max-vdc 2 "$@"; }

# run OP BEFORE AFTER: kill OP at every command until it completes.
run() {
  local op=$1 before=$2 after=$3 n=1 rc got
  while :; do
    rm -rf "$state" "$work"/[ABC] && mkdir -p "$state"
    boot -- "$harness" setup "$work" || { echo "setup failed"; exit 1; }
    boot --kill-at "$n" -- "$harness" "$op" "$work"
    rc=$?
    got=$(boot -- "$harness" check "$work") || { echo "FAIL: $op killed at command $n: ${got:-no load}"; failed=$((failed + 1)); }
    case $rc in
      0) want=$after ;;      # completed: nothing was killed
      137) want="$before|$after" ;;
      *) echo "FAIL: $op exited $rc at kill point $n"; failed=$((failed + 1)); want=x ;;
    esac
    [[ ${got%% *} =~ ^($want)$ ]] || { echo "FAIL: $op killed at command $n loaded '$got', want $want"; failed=$((failed + 1)); }
    if (( rc == 0 )); then
      echo "$op: $((n - 1)) crash points, each loaded a whole configuration"
      total=$((total + n - 1))
      return
    fi
    n=$((n + 1))
  done
}

# A save of C over A and B: B (current before) or C.  A mirror of the
# current slot (B): B whatever happens.
run save B C
run mirror B B
echo "$total crash points tried, $failed failures"
(( failed == 0 ))
