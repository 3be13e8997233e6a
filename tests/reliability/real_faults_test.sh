#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Faults of a real slot file system (sim/switch --slots-fs ext4, mounted
# errors=remount-ro) met by a save into slot 0 and by a mirror of the
# current slot 1 onto it: no inode left (none, or five) or a slot nearly full
# for a save that needs more of both than the slot's earlier configuration
# (filled as root, so through the reserved blocks: by free blocks, not
# available ones; a mirror empties its destination first, so these are no
# fault for it), a slot remounted read-only before the call, and a slot
# whose file system fails in the middle of the call and turns read-only.
# Each must fail loudly (a failing status and a failure on the log), leave
# slot 1 current and exactly as it was, and both file systems sound for
# e2fsck (a recorded error repaired, nothing else).  Needs root.
# Usage: real_faults_test.sh SIM_SWITCH HARNESS WORKDIR
set -uo pipefail
sim=$1 harness=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failed=0 cases=0

sw() { "$sim" --max-vdc 2 --bind "$work" --slots-fs ext4 --slots-mount-opts errors=remount-ro "$@"; }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
listing() { (cd "$1" && find . -mindepth 1 -printf '%p %y %s %T@\n' | LC_ALL=C sort &&
             find . -type f -exec md5sum {} + | LC_ALL=C sort); }

# A in slot 0, B in slot 1 (current), C staged, on 16 MiB ext4 slots (4096
# inodes); synced into the images, and slot 1's tree as a boot sees it.
SIM_SLOTS_FS= "$sim" --max-vdc 2 --bind "$work" --state "$work/setup" --slot-size 16777216 -- \
  "$harness" setup "$work" || { echo "FAIL: setup"; exit 1; }
sw --state "$work/setup" --slot-size 16777216 --cut-to "$work/base" -- sync || { echo "FAIL: base"; exit 1; }
rm -rf "$work/ref" && cp -a "$work/base" "$work/ref" && sw --state "$work/ref" -- true &&
  listing "$work/ref/slot1" > "$work/slot1.before" || { echo "FAIL: reference boot"; exit 1; }

# Each fault is a shell line run before the call; one that names
# wrap TOOL N FAULT makes the N-th run of TOOL (found on PATH, /velt/bin
# first) raise FAULT on slot 0 first, then do its work.
wrap='wrap() { printf "#!/bin/bash\nn=\$(( \$(cat /tmp/%s.n 2>/dev/null || echo 0) + 1 )); echo \$n > /tmp/%s.n\n[ \$n = %s ] && /sim/slot-fault 0 %s\nexec /usr/bin/%s \"\$@\"\n" "$1" "$1" "$2" "$3" "$1" > /velt/bin/$1 && chmod 755 /velt/bin/$1; }
fill_inodes() { i=0; while : > /mnt/cfg/0/i$i; do i=$((i + 1)); done 2>/dev/null; }
fill_blocks() { for f in 1 2 3; do cat /dev/zero > /mnt/cfg/0/fill$f; sync -f /mnt/cfg/0; done 2>/dev/null; }'
# Without a fault both calls succeed, save_more too: each fault below is what
# fails them.
for op in save_more mirror; do
  rm -rf "$work/case" && cp -a "$work/base" "$work/case"
  sw --state "$work/case" -- "$harness" "$op" "$work" || fail "no fault: the $op failed"
done
# Filled as root through the blocks kept for root (none left available to
# others), then 8 KiB freed: what is free beyond that ext4 holds back for
# its own metadata.
out=$(sw --state "$work/case" -- /bin/bash -c "$wrap
  fill_blocks; truncate -s -8192 /mnt/cfg/0/fill1; stat -f -c 'available %a, free %f of %b blocks of %S bytes' /mnt/cfg/0")
[[ $out == "available 0, free "* ]] || fail "the slot filled: $out"
echo "the slot filled for the nearly full case: $out"

while IFS='|' read -r name op fault; do
  [[ -n $name ]] || continue
  cases=$((cases + 1))
  dir=$work/case
  rm -rf "$dir" && cp -a "$work/base" "$dir"
  out=$(sw --state "$dir" -- /bin/bash -c "$wrap
    $fault
    \"\$0\" \"\$1\" \"\$2\" \"\$2/op.log\"" "$harness" "$op" "$work" 2>&1)
  rc=$?
  (( rc != 0 )) || fail "$name: the $op succeeded"
  grep -qiE 'fail|error|unable|cannot|read-only|no space' "$work/op.log" 2>/dev/null ||
    fail "$name: nothing on the log says the $op failed: $(tail -n 3 "$work/op.log" 2>/dev/null | xargs)"
  for s in 0 1; do
    e2fsck -fy "$dir/slot$s.img" > "$work/fsck.log" 2>&1
    code=$?
    # 1: repaired, as a recorded error is; then it must be clean.
    (( code <= 1 )) && e2fsck -fn "$dir/slot$s.img" > "$work/fsck.log" 2>&1 ||
      fail "$name: slot $s not sound after e2fsck (exit $code): $(tail -n 3 "$work/fsck.log" | xargs)"
  done
  got=$(sw --state "$dir" -- "$harness" check "$work" 2>&1)
  [[ $got == "B in slot 1" ]] || fail "$name: loaded '$got', want B in slot 1"
  [[ $(listing "$dir/slot1") == "$(cat "$work/slot1.before")" ]] || fail "$name: slot 1 changed"
  echo "$name: the $op failed (${out##*$'\n'}), slot 1 current and intact, e2fsck clean"
done <<'EOF'
no inode left, save|save_more|fill_inodes
five inodes left, save|save_more|fill_inodes; rm /mnt/cfg/0/i1 /mnt/cfg/0/i2 /mnt/cfg/0/i3 /mnt/cfg/0/i4 /mnt/cfg/0/i5
nearly full (filled as root, 8 KiB freed), save|save_more|fill_blocks; truncate -s -8192 /mnt/cfg/0/fill1
read-only before, save|save|/sim/slot-fault 0 ro
read-only in the middle (an error at the third tar), save|save|wrap tar 3 error
read-only before, mirror|mirror|/sim/slot-fault 0 ro
read-only in the middle (an error as cp starts), mirror|mirror|wrap cp 1 error
EOF
(( cases == 7 )) || fail "$cases cases ran, 7 listed"
echo "$cases cases; $failed failures"
(( failed == 0 ))
