#!/bin/bash
# The baseline of save_load_bench: the command lines the library's commit
# and restore run, with the same flushes, straight from this one shell.
# What the library takes beyond this is its own cost.
#
#   baseline_save_load.sh commit SLOT VDCS [J]    staging of VDCs 1..VDCS into SLOT
#   baseline_save_load.sh restore SLOT VDCS [J]   SLOT into staging of VDCs 1..VDCS
#
# The archive lines (tar) run at nice 10, as the library runs its archive
# steps.  With J, the same lines J-wide, the floor of the library's own
# pipeline: the archive lines run by `xargs -P J`, in walk order and with
# no order among them; the other lines one after the other beside them;
# then one flush (a load's clear still comes first, with its flushes).
#
# Every line is printed as the library's runner prints it, so that the
# benchmark can check the two ran the same lines.  What the library does
# in-process, the flushes and the load's copy of the SRG file, is asked of
# the benchmark, which makes the library's own calls for it (descriptor 3
# asks, 4 answers 0 for done); run by hand, sync(1) and cp(1) do it.
set -u
mode=$1 slot=$2 vdcs=$3 wide=${4:-0}
archives=() inplace=()  # J-wide: the lines collected, for xargs and beside it
cats=(log bin linux boot ascii debug licenses no-erase dme)
staging=/var/sysmgr/startup-cfg
LC_COLLATE=C  # globs in byte order, the order of the library's directory walk

# Strict lines end the baseline on failure; the others only run.
run() {
  printf 'Executing "%s".\n' "$1"
  eval "$1" || { printf 'baseline: failed: %s\n' "$1"; exit 1; }
}
run_only() {
  printf 'Executing "%s".\n' "$1"
  eval "$1"
}
# An archive line, and the other lines of the walk: run now, or collected
# when J-wide.
# The library runs its archive steps at nice 10: so does the baseline, its
# tar by way of nice(1) (an exec, no fork), or xargs J-wide.
archive() {
  if ((wide)); then archives+=("$1"); return; fi
  printf 'Executing "%s".\n' "$1"
  eval "${1/tar /nice -n 10 tar }" || { printf 'baseline: failed: %s\n' "$1"; exit 1; }
}
beside() { if ((wide)); then inplace+=("$1 $2"); else "$1" "$2"; fi; }
# The collected lines: the archives J-wide, the others beside them.
run_wide() {
  local l
  printf '%s\0' "${archives[@]}" |
    nice -n 10 xargs -0 -P "$wide" -n 1 bash -c 'printf "Executing \"%s\".\n" "$1"; eval "$1"' _ &
  local xargs_pid=$!
  for l in "${inplace[@]}"; do eval "${l%% *} \"\${l#* }\"" || exit 1; done
  wait "$xargs_pid" || { printf 'baseline: an archive line failed\n'; exit 1; }
}

ask() {
  local answer
  printf '%s\n' "$*" >&3 && read -r -u 4 answer && [[ $answer == 0 ]]
}
flush() { ask "$@"; }
copy_file() { ask copy "$1" "$2"; }  # FILE into DIR
if ! { true >&3; } 2>/dev/null; then
  flush() { if [[ $1 == syncfs ]]; then sync -f "$2"; else sync; fi; }
  copy_file() { cp "$1" "$2/"; }
fi

# s: the staging root of VDC $1, d: its slot root.
roots() {
  if (($1 == 1)); then s=$staging d=/mnt/cfg/$slot; else s=$staging/vdc_$1 d=/mnt/cfg/$slot/vdc_$1; fi
}

commit_vdc() {
  roots "$1"
  local c f line listed=0
  for c in "${cats[@]}"; do
    [[ $c == boot || $c == ascii ]] && continue
    archive "umask 022; cd $s/$c; tar cvzf $d/$c/${c}_cfg.tar.gz ."
  done
  beside run "/bin/rm -rf $d/boot/*"
  beside run_only "cd $d/boot; cp -af $s/boot/* $d/boot/; chmod -R go-w $d/boot/"
  beside run_only "cp -af $staging/dme/shmetafiles.hash $d/dme"
  line="umask 022; cd $s/ascii; tar cvzf $d/ascii/ascii_cfg.tar.gz "
  for f in "$s"/ascii/*; do
    f=${f##*/}
    [[ -e $s/ascii/$f && $f != srg.sro* ]] && line+=" $f" listed=1
  done
  if ((listed)); then archive "$line"; else beside run "/bin/rm -f $d/ascii/ascii_cfg.tar.gz"; fi
  beside run "/bin/rm -f $d/ascii/srg.sro"
  [[ -e $s/ascii/srg.sro ]] && beside run "umask 022;cp $s/ascii/srg.sro $d/ascii/"
  return 0
}

clear_staging() {
  local c n line="/bin/rm -rf"
  for c in "${cats[@]}"; do line+=" $staging/$c"; done
  run_only "$line"
  run "/bin/rm -f $staging/cfglabel.sysmgr"
  for ((n = 2; n <= vdcs; n++)); do run "rm -rf $staging/vdc_$n/*"; done
  for ((n = 1; n <= vdcs; n++)); do
    roots "$n"
    line="mkdir -p -m 777"
    for c in "${cats[@]}"; do line+=" $s/$c"; done
    run "$line"
    flush sync
  done
  flush sync
}

restore_vdc() {
  roots "$1"
  local c a
  for c in "${cats[@]}"; do
    a=$d/$c/${c}_cfg.tar.gz
    if [[ -e $a ]]; then
      archive "(cd $s/$c; tar zxvf $a)"
      if [[ $c == ascii && -e $d/ascii/srg.sro ]]; then beside copy_srg "$d/ascii/srg.sro $s/ascii"; fi
    else
      beside run_only "cd $s/$c; cp -af $d/$c/* $s/$c"
    fi
    ((wide)) || flush sync
  done
  ((wide)) || label "$1"
}

copy_srg() {
  set -- $1
  copy_file "$1" "$2" || { printf 'baseline: cannot copy %s\n' "$1"; exit 1; }
}

# The label the library writes when the slot holds one: no command there.
label() {
  roots "$1"
  if [[ -e $d/cfglabel.sysmgr ]]; then : >"$s/cfglabel.sysmgr"; fi
}

case $mode in
  commit)
    for ((n = 1; n <= vdcs; n++)); do commit_vdc "$n"; done
    ((wide)) && run_wide
    # The library flushes the slot's file system around its final stamp.
    flush syncfs "/mnt/cfg/$slot"
    flush syncfs "/mnt/cfg/$slot"
    ;;
  restore)
    clear_staging
    for ((n = 1; n <= vdcs; n++)); do restore_vdc "$n"; done
    if ((wide)); then
      run_wide
      flush sync
      for ((n = 1; n <= vdcs; n++)); do label "$n"; done
    fi
    ;;
  *)
    printf 'usage: %s commit|restore SLOT VDCS\n' "$0" >&2
    exit 2
    ;;
esac
