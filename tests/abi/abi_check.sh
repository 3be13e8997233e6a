#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The shared library's ABI against the last release's, kept in BASELINE_DIR
# as one abidw dump per architecture and soname: a function or variable
# removed, or a changed type of one (its parameters, its return, what a
# pointer points to), fails; an addition passes when its symbol version is
# a node the last release did not have.  The newest node may not be newer
# than PROJECT_VERSION's major.minor.  Both sides are dumped alike, as the
# public headers in INCLUDE_DIR show the library: its exported functions
# and variables and the types they reach, with their symbol versions; no
# path, source line or build directory, so a dump changes only with the ABI.
# With --update the library's dump becomes the baseline (a release step),
# once it passes against the one it replaces.
set -euo pipefail
update=0
if [ "${1-}" = --update ]; then
  update=1
  shift
fi
lib=$1 include_dir=$2 baseline_dir=$3 project_version=$4

fail() {
  echo "$@"
  echo "0 passed, 1 failed"
  exit 1
}
for tool in abidw abidiff readelf; do
  command -v "$tool" > /dev/null || fail "$tool not found: scripts/install-deps.sh installs it (abigail-tools, binutils)"
done
[ -f "$lib" ] || fail "no library $lib"
case $(readelf -h "$lib" | sed -n 's/^ *Machine: *//p') in
  'Advanced Micro Devices X86-64') arch=x86_64 ;;
  'Intel 80386') arch=i386 ;;
  *) fail "no ABI baseline for the architecture of $lib" ;;
esac
# Without DWARF abidw sees symbols only, and a changed type would pass.
# (The listing read whole: grep -q stopping early would fail the pipe.)
sections=$(readelf -S "$lib")
grep -q '\.debug_info' <<< "$sections" || fail "$lib has no debug information: build it with -g (RelWithDebInfo)"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || fail "$lib has no soname"
baseline=$baseline_dir/$arch/$soname.abi

work=$(mktemp -d "${TMPDIR:-/tmp}/abi-check.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# The translation units' names are kept relative to the source tree.
src="path='$(cd "$include_dir/.." && pwd -P)/"
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --type-id-style hash \
  --headers-dir "$include_dir" --drop-private-types --exported-interfaces-only \
  --out-file "$work/raw.abi" "$lib" || fail "abidw could not read $lib"
awk -v p="$src" '{ i = index($0, p); if (i) $0 = substr($0, 1, i + 5) substr($0, i + length(p)); print }' \
  "$work/raw.abi" > "$work/lib.abi"
grep -q "<function-decl name='startcfg_zip'" "$work/lib.abi" || fail "no exported function types in the dump of $lib"

# "name version" of every exported symbol of a dump.
symbols() { sed -n "s/^ *<elf-symbol name='\([^']*\)' version='\([^']*\)'.*/\1 \2/p" "$1" | sort -u; }
symbols "$work/lib.abi" > "$work/lib.syms"
newest=$(awk '{print $2}' "$work/lib.syms" | sort -uV | tail -n 1)
[ -n "$newest" ] || fail "$lib exports no versioned symbols: the version script names no node"
node=${newest##*_}
if [ "${node%%.*}" != "${project_version%%.*}" ] ||
  [ "$(printf '%s\n' "$node" "$project_version" | sort -V | tail -n 1)" != "$project_version" ]; then
  fail "the newest symbol version $newest is not that of project version $project_version (CMakeLists.txt)"
fi

if [ -f "$baseline" ]; then
  # abidiff's status is a bit set: 1 error, 2 usage, 4 a change, 8 an
  # incompatible change.  A change passes only when it is all additions,
  # which --no-added-syms leaves out.
  diff_status=0
  abidiff "$baseline" "$work/lib.abi" > "$work/report" 2>&1 || diff_status=$?
  if [ $((diff_status & 3)) -ne 0 ]; then
    cat "$work/report"
    fail "abidiff could not compare $lib with $baseline (status $diff_status)"
  fi
  if [ $diff_status -ne 0 ]; then
    without_added=0
    abidiff --no-added-syms "$baseline" "$work/lib.abi" > /dev/null 2>&1 || without_added=$?
    if [ $without_added -ne 0 ]; then
      echo "the ABI of $lib differs from the last release's ($baseline):"
      cat "$work/report"
      fail "a removed or changed interface breaks the programs linked with $soname"
    fi
    echo "additions since the last release:"
    cat "$work/report"
  fi
  # A name added to a node the last release had would be missing from that
  # release although a program asks for it by that version.
  released=$(symbols "$baseline" | awk '{print $2}' | sort -u)
  late=$(comm -13 <(symbols "$baseline") "$work/lib.syms" | awk 'NR == FNR {r[$1]; next} $2 in r' <(echo "$released") -)
  [ -z "$late" ] || fail "added to a node of the last release (they need the next release's node): $(tr '\n' ' ' <<< "$late")"
elif [ $update -eq 0 ]; then
  fail "no ABI baseline $baseline (the abi-baseline target writes it)"
fi

if [ $update -eq 1 ]; then
  mkdir -p "$(dirname "$baseline")"
  cp -- "$work/lib.abi" "$baseline"
  echo "wrote $baseline"
  exit 0
fi
echo "1 passed, 0 failed"
