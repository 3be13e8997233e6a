#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The licence line of every source file: C, C++, headers, shell, CMake and
# make files under the source directories and cmake/, the top-level build
# files, the tool's manual page and its bash completion.  --check lists
# those whose first lines lack it and exits 1 if there is one; --add writes
# it as the first comment line, in the file's own comment syntax (after a
# #! line).  The fuzz corpus is data whose bytes are the input, so it
# carries none; the completion is written whole by startcfg-docs, which
# writes the line.
set -euo pipefail
cd "$(dirname "$0")/.."

licence=LGPL-2.1-or-later
tag="SPDX-License-Identifier: $licence"
# How far down the line may stand: a #! line, then the licence.
head_lines=3

usage() { echo "usage: scripts/spdx.sh --check | --add" >&2; exit 2; }
[ $# -eq 1 ] || usage
mode=$1
case $mode in --check | --add) ;; *) usage ;; esac

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "spdx: not a git checkout: the files are those git tracks or would track" >&2
  exit 1
fi

# kind FILE: the comment syntax FILE takes (hash, slashes, block, roff),
# "generated", or nothing when the file carries no licence line.
kind() {
  local f=$1
  case $f in
    fuzz/corpus/*) return ;;
    tools/startcfg/startcfg.bash-completion) echo generated; return ;;
    *.cc) echo slashes; return ;;
    *.c | *.c.in) echo block; return ;;
    *.h) if [ "$(head -c 2 -- "$f")" = "//" ]; then echo slashes; else echo block; fi; return ;;
    *.1) echo roff; return ;;
    *.sh | *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | Makefile | */Makefile) echo hash; return ;;
  esac
  # Scripts without a suffix (sim/switch, sim/tools/*): by their #! line.
  case $(head -n 1 -- "$f") in
    '#!'*/sh | '#!'*/bash | '#!'*'env bash' | '#!'*'env sh') echo hash ;;
  esac
}

mapfile -t candidates < <(git ls-files --cached --others --exclude-standard -- \
  src include tools tests bench fuzz platform sim scripts cmake CMakeLists.txt Makefile | sort -u)
if [ ${#candidates[@]} -eq 0 ]; then
  echo "spdx: no source file found" >&2
  exit 1
fi

lacking=() generated=() checked=0
for f in "${candidates[@]}"; do
  [ -f "$f" ] || continue  # deleted in the work tree, not yet in the index
  k=$(kind "$f")
  [ -n "$k" ] || continue
  checked=$((checked + 1))
  head -n "$head_lines" -- "$f" | grep -qF -- "$tag" && continue
  if [ "$k" = generated ]; then generated+=("$f"); else lacking+=("$f"); fi
done

if [ "$mode" = --check ]; then
  if [ ${#lacking[@]} -ne 0 ] || [ ${#generated[@]} -ne 0 ]; then
    echo "spdx: no '$tag' line in the first $head_lines lines (scripts/spdx.sh --add writes it):" >&2
    printf '  %s\n' "${lacking[@]}" >&2
    [ ${#generated[@]} -eq 0 ] || printf '  %s (generated: make update-docs)\n' "${generated[@]}" >&2
    exit 1
  fi
  echo "spdx: $checked files carry the $licence line"
  exit 0
fi

for f in "${lacking[@]}"; do
  case $(kind "$f") in
    hash) line="# $tag" ;;
    slashes) line="// $tag" ;;
    block) line="/* $tag */" ;;
    roff) line=".\\\" $tag" ;;
  esac
  # awk keeps the file's bytes otherwise; a copy written over the original
  # keeps its mode and links.
  tmp=$(mktemp)
  SPDX_LINE=$line awk 'NR == 1 && /^#!/ { print; print ENVIRON["SPDX_LINE"]; next }
                       NR == 1 { print ENVIRON["SPDX_LINE"] } { print }' "$f" >"$tmp"
  cat "$tmp" >"$f"
  rm -f "$tmp"
  echo "spdx: added to $f"
done
[ ${#generated[@]} -eq 0 ] || printf 'spdx: %s is generated: make update-docs writes its line\n' "${generated[@]}" >&2
echo "spdx: ${#lacking[@]} files given the $licence line"
