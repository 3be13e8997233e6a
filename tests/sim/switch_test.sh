#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Self-test of the simulated switch: tests/sim/switch_test.sh [PATH/TO/sim/switch]
# Runs as root or as an ordinary user; prints "N passed, M failed".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
switch=${1:-$here/../../sim/switch}
switch=$(cd "$(dirname "$switch")" && pwd)/${switch##*/}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/switch_test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0

# check NAME EXPECTED ACTUAL
check() {
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
  fi
}

# sw [OPTION...] -- SHELL-LINE: the line's output (stdout and stderr) and, on
# the last line, its exit status.
sw() {
  local line=${!#}
  "$switch" --bind "$tmp" "${@:1:$#-1}" /bin/sh -c "$line" 2>&1
  echo "rc=$?"
}

# A probe in C for what a shell line cannot show: the CMOS driver protocol,
# system()'s shell and sysconf.
cat > "$tmp/probe.c" <<'EOF'
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "system") == 0)
        return system(argv[2]) == 0 ? 0 : 1;
    if (argc == 2 && strcmp(argv[1], "pages") == 0) {
        printf("%ld %ld\n", sysconf(_SC_PHYS_PAGES), sysconf(_SC_PAGESIZE));
        return 0;
    }
    if (argc != 4)
        return 2;
    /* read TYPE COUNT | write TYPE TEXT: prints the result and the first
     * 8 value bytes of the record ('.' untouched, '_' zero). */
    unsigned char rec[132];
    memset(rec, '.', sizeof rec);
    uint32_t type = (uint32_t)strtoul(argv[2], NULL, 10);
    memcpy(rec, &type, sizeof type);
    int fd = open("/dev/cmos", O_RDWR);
    if (fd < 0) {
        printf("open: %s\n", strerror(errno));
        return 1;
    }
    ssize_t r;
    if (strcmp(argv[1], "write") == 0) {
        size_t n = strlen(argv[3]);
        memcpy(rec + 4, argv[3], n);
        r = write(fd, rec, n);
    } else {
        r = read(fd, rec, strtoul(argv[3], NULL, 10));
    }
    if (r < 0) {
        printf("%s\n", strerror(errno));
        return 1;
    }
    printf("%zd ", r);
    for (int i = 4; i < 12; i++)
        putchar(rec[i] ? rec[i] : '_');
    putchar('\n');
    close(fd);
    return 0;
}
EOF
sizes=(64)
gcc -m64 -o "$tmp/probe64" "$tmp/probe.c" || exit 1
if gcc -m32 -o "$tmp/probe32" "$tmp/probe.c" 2>/dev/null; then sizes+=(32)
else echo "note: no -m32 compiler, the i386 CMOS checks are skipped"; fi

# --- layout ---------------------------------------------------------------
out=$(sw -- 'a=$(stat -c %d /mnt/cfg/0) b=$(stat -c %d /mnt/cfg/1) r=$(stat -c %d /)
  [ "$a" != "$b" ] && [ "$a" != "$r" ] && [ "$b" != "$r" ] && echo distinct
  ls -A /mnt/cfg/0 /mnt/cfg/1 /var/sysmgr/startup-cfg
  for d in /var/sysmgr/startup-cfg /velt/etc /velt/bin /veltboot/sbin /logflash/debug_logs /mnt/pss /sim /etc; do
    touch "$d/w" || echo "not writable: $d"; done
  head -n1 /velt/etc/srg.sro; cat /sim/max-vdc; wc -c < /sim/cmos
  ls /dev/cmos /sim/calls.log /sim/cmos-fault /etc/velt_default_conf.tar /etc/network/interfaces
  ls /vmachine /vdc_2 /sim/tor /sim/card-zorv /sim/phys-pages 2>&1 | sed "s/.*cannot access .\(.*\).: .*/absent \1/"')
# A fresh slot is empty, but for the lost+found of an ext2/3/4 slot
# (SIM_SLOTS_FS).
fresh_slot=
[[ -n ${SIM_SLOTS_FS:-} ]] && fresh_slot=$'lost+found\n'
check "fresh switch" "distinct
/mnt/cfg/0:
$fresh_slot
/mnt/cfg/1:
$fresh_slot
/var/sysmgr/startup-cfg:
7.0(3)I7(1)
1
32768
/dev/cmos
/etc/network/interfaces
/etc/velt_default_conf.tar
/sim/calls.log
/sim/cmos-fault
absent /vmachine
absent /vdc_2
absent /sim/tor
absent /sim/card-zorv
absent /sim/phys-pages
rc=0" "$out"

devices='a=$(stat -c %d /mnt/cfg/0) b=$(stat -c %d /mnt/cfg/1) r=$(stat -c %d /)
  echo "0:$([ "$a" = "$r" ] && echo root || echo own) 1:$([ "$b" = "$r" ] && echo root || echo own)"'
check "--unmounted 0" "0:root 1:own
rc=0" "$(sw --unmounted 0 -- "$devices")"
check "--unmounted both" "0:root 1:root
rc=0" "$(sw --unmounted both -- "$devices")"

# A tmpfs slot reports its size; an ext2/3/4 slot what its file system
# leaves of the image after its own metadata, a few per cent less.
sizes_line='for d in /mnt/cfg/0 /mnt/cfg/1 /var/sysmgr/startup-cfg; do
    b=$(( $(stat -f -c "%b * %S" $d) )); [ $d = /var/sysmgr/startup-cfg ] || [ $b = 1048576 ] ||
      { [ $b -lt 1048576 ] && [ $b -gt 943718 ] && [ "$(stat -f -c %T $d)" = ext2/ext3 ] && b=fs; }; echo $b
  done | xargs'
check "--slot-size, --staging-size" "$([[ -n ${SIM_SLOTS_FS:-} ]] && echo fs fs || echo 1048576 1048576) 2097152
rc=0" "$(sw --slot-size 1048576 --staging-size 2097152 -- "$sizes_line")"

# The repository read-only but where a --bind directory lies within it, as
# the build tree does.
repo=$(cd "$(dirname "$switch")/.." && pwd)
mkdir -p "$repo/build" && inner=$(mktemp -d "$repo/build/.switch_test.XXXXXX") || exit 1
trap 'rm -rf "$tmp" "$inner"' EXIT
check "--bind read-write, the repository read-only" "made
read-only
inner
rc=0" "$(sw --bind "$inner" -- "touch $tmp/made && [ -x $repo/sim/switch ] && ls $tmp | grep made
  touch $repo/sim/.switch_test.w 2>/dev/null || echo read-only
  touch $inner/w && echo inner")"
check "--bind within the repository, seen outside" "$inner/w" "$(ls -d "$repo/sim/.switch_test.w" "$inner/w" 2>/dev/null)"
rm -rf "$inner" "$repo/sim/.switch_test.w"
before=$(find "$repo/sim" | sort)
out=$(XDG_CACHE_HOME=$tmp/xdg "$switch" -- true 2>&1; echo "rc=$?")
check "the cache under XDG_CACHE_HOME, nothing new in the repository" "rc=0 built same" \
      "$out $([[ -n $(ls "$tmp/xdg/simswitch" 2>/dev/null) ]] && echo built) $([[ $(find "$repo/sim" | sort) == "$before" ]] && echo same)"

check "--max-vdc 3" "3 /vdc_2/velt/etc /vdc_3/velt/etc
rc=0" "$(sw --max-vdc 3 -- 'echo $(cat /sim/max-vdc) /vdc_*/velt/etc')"

check "options as files" "absent
/vmachine
7 zorv
rc=0" "$(sw --no-cmos --vmachine --tor 7 --card-zorv --running-version 'X(1)
second' -- '[ -e /dev/cmos ] || echo absent; ls /vmachine; echo $(cat /sim/tor) $([ -e /sim/card-zorv ] && echo zorv)
  [ "$(head -n1 /velt/etc/srg.sro)" = "X(1)" ] || echo wrong version')"

# --- shell, /etc, exit status -------------------------------------------------
check "bash as /bin/sh and for system()" "bash
shown
rc=0" "$(sw -- 'echo ${BASH_VERSION:+bash}; '"$tmp/probe64"' system "echo hidden &> /dev/null; echo shown"')"

check "/etc: host entries read-only, own files ordinary" "ro
switch
rc=0" "$(sw -- '{ echo x >> /etc/passwd; } 2>/dev/null || echo ro
  rm /etc/network/interfaces /etc/rc.d/rcS.d/S45syncipcmos
  (cd /; tar xf /etc/velt_default_conf.tar); cat /etc/hostname; grep -q "iface lo inet loopback" /etc/network/interfaces || echo no loopback')"

check "exit status" "rc=7" "$(sw -- 'exit 7')"
"$switch" --bogus true 2>/dev/null; check "unknown option" 2 "$?"
help=$("$switch" --help); rc=$?
missing=
for opt in --max-vdc --state --slot-size --staging-size --unmounted --no-cmos --vmachine --tor \
           --card-zorv --phys-pages --tool-exit --fail --wrap --damage --kill-at --trace-flushes --bind \
           --running-version --preflight --keep-flushed --boot-from --kill-at-flush --kill-at-change \
           --slots-fs --slots-mount-opts --cut-to; do
  [[ $help == *"$opt "* ]] || missing+=" $opt"
done
check "--help documents every option" "0:" "$rc:$missing"

out=$(ASAN_OPTIONS=detect_leaks=0 "$switch" -- /bin/sh -c 'echo "$ASAN_OPTIONS"')
check "ASAN_OPTIONS kept and extended" "detect_leaks=0:verify_asan_link_order=0" "$out"

# --- CMOS emulation, for each word size ------------------------------------
for bits in "${sizes[@]}"; do
  p=$tmp/probe$bits
  out=$("$switch" --bind "$tmp" -- /bin/sh -c "
    $p write 3 hello; dd if=/sim/cmos bs=1 skip=384 count=6 2>/dev/null | od -An -c | tr -s ' '
    $p read 3 5; $p read 4 3
    echo read > /sim/cmos-fault; $p read 3 5; $p write 3 x
    echo write > /sim/cmos-fault; $p write 3 x; $p read 3 5
    echo 'short-read 2' > /sim/cmos-fault; $p read 3 5
    : > /sim/cmos-fault; $p read 300 5; $p write 256 x
    rm /dev/cmos; $p read 3 5" 2>&1)
  check "cmos emulation (-m$bits)" "5 hello...
 h e l l o \0
5 hello...
3 ___.....
Input/output error
1 x.......
Input/output error
5 xello...
2 xe......
Invalid argument
Invalid argument
open: No such file or directory" "$out"
done

# --- platform tools and tool failures ------------------------------------
out=$(sw --tool-exit psscksum=3 --tool-exit mklost+found=139 -- '
  /veltboot/sbin/psscksum -g /mnt/cfg/0/boot; echo "psscksum $?"
  /veltboot/bin/cmosio -w dme 0; echo "cmosio $?"
  /etc/rc.d/rcS.d/S45syncipcmos; echo "S45syncipcmos $?"
  /velt/bin/destroy_lxc_cfg_parition.sh /mnt/cfg/1; echo "destroy $?"
  cd /mnt/cfg/0; rm -rf lost+found; mklost+found; echo "mklost+found $?"; ls | sed "s/core\.[0-9]*$/core.PID/"
  cat /sim/calls.log')
check "--tool-exit and calls.log" "psscksum 3
cmosio 0
S45syncipcmos 0
destroy 0
mklost+found 139
core.PID
/veltboot/sbin/psscksum -g /mnt/cfg/0/boot
/veltboot/bin/cmosio -w dme 0
/etc/rc.d/rcS.d/S45syncipcmos
/velt/bin/destroy_lxc_cfg_parition.sh /mnt/cfg/1
/velt/bin/mklost+found
rc=0" "$out"

check "mklost+found" "700 lost+found
rc=0" "$(sw -- 'cd /mnt/cfg/1 && rm -rf lost+found && mklost+found && stat -c "%a %n" *')"

out=$(sw --fail tar=2@2 --fail rm=1 -- '
  cd /tmp; for i in 1 2 3; do tar cf $i.tar -C /sim max-vdc; echo -n "$? "; done; ls *.tar | tr "\n" " "
  echo; /bin/rm 1.tar; echo "rm $?"; ls 1.tar; /sim/real/rm 1.tar && echo "real rm works"')
check "--fail" "0 2 0 1.tar 3.tar 
rm 1
1.tar
real rm works
rc=0" "$out"

# --wrap: counted, never failed, until a test writes a rule; a --fail of
# the same tool wins whichever comes first.
out=$(sw --wrap tar --fail rm=1 --wrap rm --wrap mkdir --fail mkdir=3 -- '
  cd /tmp; for i in 1 2 3; do tar cf $i.tar -C /sim max-vdc; echo -n "$? "; done; ls *.tar | tr "\n" " "
  echo; cat /sim/fail/tar /sim/fail/tar.count; /bin/rm 1.tar; echo "rm $?"; mkdir d; echo "mkdir $?"
  echo 0 > /sim/fail/tar.count; echo 4@2 > /sim/fail/tar
  for i in 4 5; do tar cf $i.tar -C /sim max-vdc; echo -n "$? "; done')
check "--wrap" "0 0 0 1.tar 2.tar 3.tar 
wrap
3
rm 1
mkdir 3
0 4 rc=0" "$out"
"$switch" --wrap gzip true 2>/dev/null; check "--wrap of a tool it cannot wrap" 2 "$?"

# A probe for --kill-at and --trace-flushes.  It exports startcfg_stamp, so
# the shim takes it for a process with libstartup-config loaded.
cat > "$tmp/commands.c" <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

extern char **environ;

void startcfg_stamp(void) {}

int main(int argc, char **argv)
{
    /* commands N FILE: starts N commands, posix_spawn and system() in
     * turn, the i-th appending i to FILE. */
    if (argc == 4 && strcmp(argv[1], "commands") == 0) {
        for (int i = 1; i <= atoi(argv[2]); i++) {
            char line[4200];
            snprintf(line, sizeof line, "echo %d >> '%s'", i, argv[3]);
            if (i % 2) {
                char sh[] = "sh", c[] = "-c";
                char *args[] = {sh, c, line, NULL};
                pid_t pid;
                int st;
                if (posix_spawn(&pid, "/bin/sh", NULL, NULL, args, environ) != 0 || waitpid(pid, &st, 0) < 0)
                    return 1;
            } else if (system(line) != 0) {
                return 1;
            }
        }
        return 0;
    }
    /* flush FILE: every traced flush, then the times set three ways. */
    if (argc == 3 && strcmp(argv[1], "flush") == 0) {
        int fd = open(argv[2], O_RDWR);
        if (fd < 0)
            return 1;
        fsync(fd);
        fdatasync(fd);
        syncfs(fd);
        close(fd);
        sync();
        struct utimbuf ub = {1000000000, 1000000001};
        struct timeval tv[2] = {{1000000000, 0}, {1000000002, 0}};
        struct timespec ts[2] = {{1000000000, 0}, {1000000003, 0}};
        return utime(argv[2], &ub) || utimes(argv[2], tv) || utimensat(AT_FDCWD, argv[2], ts, 0);
    }
    return 2;
}
EOF
gcc -rdynamic -o "$tmp/commands" "$tmp/commands.c" || exit 1

# --kill-at N: the process is killed as it starts its N-th command, with
# posix_spawn (3) or system() (4); the commands before ran, none after.
for n in 3 4 ''; do
  rm -f "$tmp/ran"
  opt=() want="rc=0 1 2 3 4 5"
  [[ -n $n ]] && opt=(--kill-at "$n") want="rc=137 $(seq -s ' ' $((n - 1)))"
  "$switch" --bind "$tmp" "${opt[@]}" -- "$tmp/commands" commands 5 "$tmp/ran" 2>/dev/null
  check "--kill-at ${n:-absent}" "$want" "rc=$? $(xargs < "$tmp/ran")"
done

# --trace-flushes: the probe's flushes and time changes are recorded, a
# process without the library (sync, touch) records nothing, and without
# the option nothing is recorded at all.
flushes='cd /tmp; echo x > f; sync; touch -d @5 f; '"$tmp/commands"' flush f; echo "rc=$?"; cat /sim/calls.log'
check "--trace-flushes" "rc=0
fsync /tmp/f
fdatasync /tmp/f
syncfs /tmp/f
sync
utime f 1000000001
utime f 1000000002
utime f 1000000003
rc=0" "$(sw --trace-flushes -- "$flushes")"
check "without --trace-flushes" "rc=0
rc=0" "$(sw -- "$flushes")"

# tar runs that create an archive are damaged, runs that read it are not.
out=$(sw --damage tar -- '
  cd /tmp; echo data > f; /sim/real/tar czf sound.tgz f; cp sound.tgz kept.tgz
  tar tzf sound.tgz; cmp -s sound.tgz kept.tgz && echo "read: untouched"
  mkdir x; tar -C x -xzf sound.tgz && cmp -s sound.tgz kept.tgz && echo "extract: untouched"
  tar cvzf made.tgz f > /dev/null; /sim/real/tar tzf made.tgz > /dev/null 2>&1 || echo "create: damaged"
  tar --create --gzip --file=long.tgz f; /sim/real/tar tzf long.tgz > /dev/null 2>&1 || echo "--create: damaged"')
check "--damage tar: created archives only" "f
read: untouched
extract: untouched
create: damaged
--create: damaged
rc=0" "$out"

# --- start-up: programs outside the tree, a sandbox that cannot start -------
outside=$(mktemp -d "${TMPDIR:-/tmp}/switch_outside.XXXXXX") || exit 1
trap 'rm -rf "$tmp" "$outside"' EXIT
printf '#!/bin/sh\necho "ran in $PWD"; touch "${0%%/*}/w" 2>/dev/null || echo read-only\n' > "$outside/prog"
chmod 755 "$outside/prog"
check "a program outside the tree, by absolute path" "ran in /
read-only
rc=0" "$(cd / && "$switch" -- "$outside/prog" 2>&1; echo "rc=$?")"
check "a program outside the tree, by relative path" "ran in $outside
read-only
rc=0" "$(cd "$outside" && "$switch" -- ./prog 2>&1; echo "rc=$?")"

# A program right in the host's /tmp: the program alone is bound, and the
# sandbox's own /tmp stays writable.
direct=/tmp/switch_test_prog.$$
printf '#!/bin/sh\ntouch /tmp/other && echo writable; ls /tmp | grep -c switch_test_prog\n' > "$direct"
chmod 755 "$direct"
check "a program in /tmp itself" "writable
1
rc=0" "$("$switch" -- "$direct" 2>&1; echo "rc=$?")"
rm -f "$direct"

check "--preflight on a working sandbox" "rc=0" "$("$switch" --preflight 2>&1; echo "rc=$?")"
# Stand-ins for a bubblewrap that cannot start the sandbox, each printing
# what such a bwrap prints.  --preflight answers with exactly one line
# naming the cause; a run adds that line after bwrap's own.
fake_bwrap() {  # NAME MESSAGE
  printf '#!/bin/sh\n%s\nexit 1\n' "${2:+echo \"$2\" >&2}" > "$outside/$1"
  chmod 755 "$outside/$1"
}
fake_bwrap silent ""
fake_bwrap symlink "bwrap: Can't mount on symlink destination /usr/bin/sh"
fake_bwrap userns "bwrap: No permissions to create new namespace, likely because the kernel does not allow non-privileged user namespaces."
cases=0
while IFS='|' read -r bw want; do
  cases=$((cases + 1))
  out=$(SIM_BWRAP=$bw "$switch" --preflight 2>&1)
  check "--preflight, $bw: $out" "125 yes" \
        "$? $([[ $out == "sim/switch: the sandbox cannot start: "*"$want"* && $out != *$'\n'* ]] && echo yes)"
  out=$(SIM_BWRAP=$bw "$switch" -- true 2>&1)
  check "a run, $bw" "125 yes" "$? $([[ ${out##*$'\n'} == "sim/switch: the sandbox cannot start: "*"$want"* ]] && echo yes)"
done <<EOF
$outside/silent|exited 1 without starting it
$outside/symlink|bubblewrap refused a mount (bwrap: Can't mount on symlink destination /usr/bin/sh)
$outside/userns|user namespaces are disabled
$outside/none|is not a program
EOF
check "cannot-start cases run" 4 "$cases"

# --- flushes kept, boots after a power cut (--keep-flushed, --boot-from) ------
# The switch models flushes only in a process with libstartup-config, which
# it knows by the symbol startcfg_stamp: this one stands for the library.
# Its arguments are steps: sync, syncfs|fsync|fdatasync PATH, run LINE.
cat > "$tmp/flusher.c" <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void startcfg_stamp(void) {}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *op = argv[i];
        if (strcmp(op, "sync") == 0) {
            sync();
        } else if (i + 1 < argc && strcmp(op, "run") == 0) {
            if (system(argv[++i]) != 0)
                return 1;
        } else if (i + 1 < argc) {
            int fd = open(argv[++i], O_RDONLY);
            if (fd < 0)
                return 1;
            int r = strcmp(op, "syncfs") == 0 ? syncfs(fd)
                    : strcmp(op, "fsync") == 0 ? fsync(fd)
                    : strcmp(op, "fdatasync") == 0 ? fdatasync(fd) : -1;
            close(fd);
            if (r != 0)
                return 1;
        } else {
            return 2;
        }
        printf("%s\n", op);
        fflush(stdout);
    }
    return 0;
}
EOF
gcc -rdynamic -o "$tmp/flusher" "$tmp/flusher.c" || exit 1
flusher=$tmp/flusher
flushed='for s in 0 1; do find /sim/flushed/$s -mindepth 1 ! -name lost+found -printf "$s/%P\n"; done | sort | xargs'

out=$(sw --keep-flushed -- "echo a > /mnt/cfg/0/a; echo b > /mnt/cfg/1/b; $flushed
  $flusher fsync /mnt/cfg/1/b; $flushed
  mkdir -m 750 /mnt/cfg/0/d; touch -d @1000 /mnt/cfg/0/d; $flusher fdatasync /mnt/cfg/0/a; $flushed
  stat -c '%a %Y' /sim/flushed/0/d
  rm /mnt/cfg/0/a; echo c > /mnt/cfg/1/c; sync; $flushed
  $flusher sync; $flushed")
check "--keep-flushed: the slot a flush lies on, sync both, not a process without the library" "
fsync
1/b
fdatasync
0/a 0/d 1/b
750 1000
0/a 0/d 1/b
sync
0/d 1/b 1/c
rc=0" "$out"

# Slot 0: kept flushed, label at 1000; then, not flushed, lost written, the
# label at 2000, a label created in the flushed directory d and one in a
# directory that was never flushed.  Slot 1 never flushed.
st=$tmp/cut
sw --state "$st" --keep-flushed -- "mkdir /mnt/cfg/0/d; echo 1 > /mnt/cfg/0/d/kept
  touch -d @1000 /mnt/cfg/0/cfglabel.sysmgr; $flusher syncfs /mnt/cfg/0
  echo 2 > /mnt/cfg/0/lost; touch -d @2000 /mnt/cfg/0/cfglabel.sysmgr
  touch -d @3000 /mnt/cfg/0/d/cfglabel.sysmgr; mkdir /mnt/cfg/0/e; touch -d @4000 /mnt/cfg/0/e/cfglabel.sysmgr
  echo 3 > /mnt/cfg/1/other" > /dev/null
boot_line='cd /mnt/cfg && find . -type f -printf "%P" \( -name cfglabel.sysmgr -printf "@%Ts" -o -true \) -printf "\n" |
  sort | xargs'
while IFS='|' read -r mode want; do
  rm -rf "$st.boot" && cp -a "$st" "$st.boot"
  check "--boot-from ${mode:-(none)}" "$want
rc=0" "$(sw --state "$st.boot" ${mode:+--boot-from "$mode"} -- "$boot_line")"
done <<'EOF'
|0/cfglabel.sysmgr@2000 0/d/cfglabel.sysmgr@3000 0/d/kept 0/e/cfglabel.sysmgr@4000 0/lost 1/other
written|0/cfglabel.sysmgr@2000 0/d/cfglabel.sysmgr@3000 0/d/kept 0/e/cfglabel.sysmgr@4000 0/lost 1/other
flushed|0/cfglabel.sysmgr@1000 0/d/kept
flushed+labels|0/cfglabel.sysmgr@2000 0/d/cfglabel.sysmgr@3000 0/d/kept
EOF
# A run without --keep-flushed counts all it wrote as flushed.
sw --state "$st" -- 'echo 4 > /mnt/cfg/1/late' > /dev/null
check "--boot-from flushed after a run without --keep-flushed" "0/d/kept 0/lost 1/late 1/other
rc=0" "$(sw --state "$st" --boot-from flushed -- 'cd /mnt/cfg && find . -type f ! -name cfglabel.sysmgr -printf "%P\n" | sort | xargs')"

check "--kill-at-flush 2: killed before its second flush" "syncfs
0/a
rc=137" "$(sw --keep-flushed --kill-at-flush 2 -- "echo a > /mnt/cfg/0/a; echo b > /mnt/cfg/1/b
  $flusher syncfs /mnt/cfg/0 syncfs /mnt/cfg/1 2>/dev/null; r=\$?; $flushed; exit \$r")"
check "--kill-at: /sim/commands.log" "1 sh -c true
2 sh -c echo x
rc=137" "$(sw --kill-at 2 -- "$flusher run true run 'echo x' > /dev/null 2>&1; r=\$?; cat /sim/commands.log; exit \$r")"
# --kill-at-change: a tool the probe started is cut half-way through an
# rm -rf of a slot directory of three files; the shell's own changes and
# those outside the slots (/tmp) are not counted.
cut_line="mkdir /mnt/cfg/0/d /tmp/t; touch /mnt/cfg/0/d/a /mnt/cfg/0/d/b /mnt/cfg/0/d/c /tmp/t/x
  $flusher run 'rm -rf /tmp/t /mnt/cfg/0/d' > /dev/null 2>&1; r=\$?
  cut -d' ' -f1,2 /sim/changes.log | xargs; ls /mnt/cfg/0/d 2>/dev/null | wc -l; exit \$r"
check "--kill-at-change 2: the tool and the process with the library killed before the second change" \
  "1 unlink 2 unlink
2
rc=137" "$(sw --kill-at-change 2 -- "$cut_line" 2>/dev/null)"
check "--kill-at-change, never reached: every change listed" "1 unlink 2 unlink 3 unlink 4 unlink
0
rc=0" "$(sw --kill-at-change 100 -- "$cut_line")"
"$switch" --boot-from flushed true 2>/dev/null; check "--boot-from without --state" 2 "$?"
"$switch" --state "$st" --boot-from dirty true 2>/dev/null; check "--boot-from, an unknown source" 2 "$?"

# --- slots on real file systems (--slots-fs) -----------------------------------
# left_behind DEVICES-FILE: what of the listed loop devices and images is
# still there after the run (nothing, when it cleaned up).
left_behind() {
  local s dev img
  while read -r s dev img; do
    [[ -n $(losetup -n -j "$img" 2>/dev/null) ]] && echo "slot $s: $dev still attached"
    [[ -e $img || -e ${img%/*} ]] && echo "slot $s: ${img%/*} still there"
    grep -qF "${img%/*}" /proc/self/mounts && echo "slot $s: still mounted"
  done < "$1"
  wc -l < "$1"
}
if (( EUID == 0 )); then
  for fs in ext2 ext4; do
    out=$(sw --slots-fs "$fs" --slots-mount-opts noatime --slot-size 4194304 -- "$devices
      ls -A /mnt/cfg/0 /mnt/cfg/1; stat -f -c %T /mnt/cfg/0 /mnt/cfg/1
      awk '\$2 ~ /^\/mnt\/cfg\// { print \$2, \$3, (\$4 ~ /noatime/ ? \"noatime\" : \"-\") }' /proc/self/mounts
      touch /mnt/cfg/0/w && echo writable; cp /sim/slot-devices $tmp/devices")
    check "--slots-fs $fs" "0:own 1:own
/mnt/cfg/0:
lost+found

/mnt/cfg/1:
lost+found
ext2/ext3
ext2/ext3
/mnt/cfg/0 $fs noatime
/mnt/cfg/1 $fs noatime
writable
rc=0" "$out"
    check "--slots-fs $fs: unmounted, detached and removed at exit" 2 "$(left_behind "$tmp/devices")"
  done
  check "--slots-fs with --unmounted 1" "0:own 1:root
1
rc=0" "$(sw --slots-fs ext4 --unmounted 1 -- "$devices; wc -l < /sim/slot-devices")"

  # TERM, INT and HUP: the slots go as well.
  for sig in TERM INT HUP; do
    rm -f "$tmp/devices"
    # A background job starts with INT ignored, and a run under nohup with
    # HUP ignored; a shell cannot trap a signal ignored when it started.
    env --default-signal=INT,HUP,TERM "$switch" --bind "$tmp" --slots-fs ext4 -- \
      /bin/sh -c "cp /sim/slot-devices $tmp/devices; exec sleep 60" &
    pid=$!
    # Until the slots are up (or the switch has ended without them), however
    # slow the start; the sleep inside only bounds a switch the signal
    # does not end.
    while [[ ! -s $tmp/devices ]] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    kill -"$sig" "$pid"; wait "$pid"; rc=$?
    check "--slots-fs, sim/switch sent $sig" "rc>128 2" "rc$( (( rc > 128 )) && echo '>128' || echo "=$rc") $(left_behind "$tmp/devices")"
  done

  # The state's trees fill new file systems at every boot, of either kind.
  st=$tmp/fs-state
  sw --state "$st" --slots-fs ext4 -- 'mkdir -m 750 /mnt/cfg/1/d && echo kept > /mnt/cfg/1/d/f' > /dev/null
  check "--slots-fs: --state carries the slots' contents" "kept
lost+found
d
rc=0" "$(sw --state "$st" --slots-fs ext2 -- 'cat /mnt/cfg/1/d/f; ls -A /mnt/cfg/0; ls -A /mnt/cfg/1 | grep -v lost+found')"

  # --cut-to: what reached the block devices.  After the sync a is on disk;
  # b and c, not synced, are lost unless something else on the host synced
  # meanwhile (another test's sync() flushes these slots too), so only the
  # boot from the images and a are checked here.
  st=$tmp/cut-state
  sw --state "$st" --slots-fs ext4 --slots-mount-opts commit=600 --cut-to "$st.cut" -- \
    'echo a > /mnt/cfg/0/a; sync; echo b > /mnt/cfg/0/b; echo c > /mnt/cfg/1/c' > /dev/null
  # e2fsck exits 0 (clean) or 1 (the journal replayed, say) on a sound copy.
  fsck=$(for s in 0 1; do e2fsck -fy "$st.cut/slot$s.img" > /dev/null 2>&1; (( $? <= 1 )) && echo -n "sound "; done)
  check "--cut-to: the images as the devices held them, booted as they are" "fsck sound sound 
a
lost+found
lost+found
rc=0" "fsck $fsck
$(sw --state "$st.cut" --slots-fs ext4 -- 'ls -A /mnt/cfg/0 /mnt/cfg/1 | grep -v -e : -e "^[bc]$" | grep .')"
  check "--cut-to: the run's own state has all it wrote" "a b c" "$(cd "$st" && ls slot0 slot1 | grep -v -e lost -e : | grep . | xargs)"
  "$switch" --slots-fs ext4 --cut-to "$tmp/x" true 2>/dev/null; check "--cut-to without --state" 2 "$?"
  "$switch" --slots-fs ext5 true 2>/dev/null; check "--slots-fs, an unknown file system" 2 "$?"
  SIM_SLOTS_FS= "$switch" --state "$st.cut" true 2>/dev/null; check "a state of images booted with tmpfs slots" 1 "$?"

  # /sim/slot-fault: made on the host, seen inside at once.
  check "/sim/slot-fault" "fault 0
written
read-only
fault 0
ro
rc=0" "$(sw --slots-fs ext4 --slots-mount-opts errors=remount-ro -- '/sim/slot-fault 1 ro; echo "fault $?"
    touch /mnt/cfg/0/a 2>/dev/null && echo written; touch /mnt/cfg/1/a 2>/dev/null || echo read-only
    /sim/slot-fault 0 error; echo "fault $?"
    awk '\''$2 == "/mnt/cfg/0" { print ($4 ~ /^ro/ || $4 ~ /emergency_ro/) ? "ro" : "rw" }'\'' /proc/self/mounts')"
  check "/sim/slot-fault on tmpfs slots" "2" "$(SIM_SLOTS_FS= "$switch" -- /bin/sh -c '/sim/slot-fault 0 ro 2>/dev/null; echo $?' 2>&1)"

  # Without root, one line on why (exit 125).
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$switch" --slots-fs ext4 -- true 2>&1)
  check "--slots-fs without root" "125 yes" \
        "$? $([[ $out == "sim/switch: cannot give the slots ext4 file systems: "*root* && $out != *$'\n'* ]] && echo yes)"
else
  out=$("$switch" --slots-fs ext4 -- true 2>&1)
  check "--slots-fs without root" "125 yes" \
        "$? $([[ $out == "sim/switch: cannot give the slots ext4 file systems: "*root* && $out != *$'\n'* ]] && echo yes)"
fi

# --- persistence and sysconf ----------------------------------------------------
st=$tmp/state
sw --state "$st" -- 'mkdir -m 750 /mnt/cfg/0/ascii && echo cfg > /mnt/cfg/0/ascii/a &&
  touch -d @1000000000 /mnt/cfg/0/ascii/a && echo 1 > /mnt/cfg/1/b &&
  printf ab | dd of=/sim/cmos bs=1 seek=384 conv=notrunc 2>/dev/null' > /dev/null
state_line='stat -c "%a %Y %n" /mnt/cfg/0/ascii/a /mnt/cfg/0/ascii; cat /mnt/cfg/0/ascii/a /mnt/cfg/1/b
  dd if=/sim/cmos bs=1 skip=384 count=2 2>/dev/null; echo; wc -c < /sim/cmos'
out=$(sw --state "$st" -- "$state_line" | sed 's/^750 [0-9]* /750 T /')
check "--state: the same switch after a reboot" "644 1000000000 /mnt/cfg/0/ascii/a
750 T /mnt/cfg/0/ascii
cfg
1
ab
32768
rc=0" "$out"
check "without --state, a fresh switch" "rc=0" "$(sw -- 'find /mnt/cfg -mindepth 2 ! -name lost+found')"

check "--phys-pages" "1000 4096" "$("$switch" --bind "$tmp" --phys-pages 1000 -- "$tmp/probe64" pages)"
check "sysconf without --phys-pages" "$("$tmp/probe64" pages)" "$("$switch" --bind "$tmp" -- "$tmp/probe64" pages)"

echo "$passed passed, $failed failed"
(( failed == 0 ))
