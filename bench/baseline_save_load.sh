#!/bin/bash
# The baseline of save_load_bench: the command lines the library's commit
# and restore run, with the same flushes, straight from this one shell.
# What the library takes beyond this is its own cost.
#
#   baseline_save_load.sh commit SLOT VDCS    staging of VDCs 1..VDCS into SLOT
#   baseline_save_load.sh restore SLOT VDCS   SLOT into staging of VDCs 1..VDCS
#
# Every line is printed as the library's runner prints it, so that the
# benchmark can check the two ran the same lines.  What the library does
# in-process, the flushes and the load's copy of the SRG file, is asked of
# the benchmark, which makes the library's own calls for it (descriptor 3
# asks, 4 answers 0 for done); run by hand, sync(1) and cp(1) do it.
set -u
mode=$1 slot=$2 vdcs=$3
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
    run "umask 022; cd $s/$c; tar cvzf $d/$c/${c}_cfg.tar.gz ."
  done
  run "/bin/rm -rf $d/boot/*"
  run_only "cd $d/boot; cp -af $s/boot/* $d/boot/; chmod -R go-w $d/boot/"
  run_only "cp -af $staging/dme/shmetafiles.hash $d/dme"
  line="umask 022; cd $s/ascii; tar cvzf $d/ascii/ascii_cfg.tar.gz "
  for f in "$s"/ascii/*; do
    f=${f##*/}
    [[ -e $s/ascii/$f && $f != srg.sro* ]] && line+=" $f" listed=1
  done
  if ((listed)); then run "$line"; else run "/bin/rm -f $d/ascii/ascii_cfg.tar.gz"; fi
  run "/bin/rm -f $d/ascii/srg.sro"
  [[ -e $s/ascii/srg.sro ]] && run "umask 022;cp $s/ascii/srg.sro $d/ascii/"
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
      run "(cd $s/$c; tar zxvf $a)"
      if [[ $c == ascii && -e $d/ascii/srg.sro ]]; then
        copy_file "$d/ascii/srg.sro" "$s/ascii" || { printf 'baseline: cannot copy %s\n' "$d/ascii/srg.sro"; exit 1; }
      fi
    else
      run_only "cd $s/$c; cp -af $d/$c/* $s/$c"
    fi
    flush sync
  done
  # The label the library writes when the slot holds one: no command there.
  if [[ -e $d/cfglabel.sysmgr ]]; then : >"$s/cfglabel.sysmgr"; fi
}

case $mode in
  commit)
    for ((n = 1; n <= vdcs; n++)); do commit_vdc "$n"; done
    # The library flushes the slot's file system around its final stamp.
    flush syncfs "/mnt/cfg/$slot"
    flush syncfs "/mnt/cfg/$slot"
    ;;
  restore)
    clear_staging
    for ((n = 1; n <= vdcs; n++)); do restore_vdc "$n"; done
    ;;
  *)
    printf 'usage: %s commit|restore SLOT VDCS\n' "$0" >&2
    exit 2
    ;;
esac
