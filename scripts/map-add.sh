#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Adds exported names to the linker version script: to the global list of
# its newest node, keeping that list sorted.  When the newest node is one
# the last release had (its baseline in tests/abi/baseline holds it), a
# node for the next minor release is opened first.  A name that a node
# already holds stays where it is: names never move.
set -euo pipefail
map=src/libstartup-config.map
names=$(mktemp "${TMPDIR:-/tmp}/map-names.XXXXXX")
out=$(mktemp "${TMPDIR:-/tmp}/map-out.XXXXXX")
trap 'rm -f -- "$names" "$out"' EXIT
name_line='^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*;[[:space:]]*$'
held=$(grep -E "$name_line" "$map" | tr -d ' ;' || true)
for n in "$@"; do grep -qxF -- "$n" <<< "$held" || printf '%s\n' "$n"; done | grep -v '^$' | sort -u > "$names"
[ -s "$names" ] || exit 0

newest=$(sed -n 's/^\(STARTUP_CONFIG_[0-9]*\.[0-9]*\) *{.*/\1/p' "$map" | tail -n 1)
[ -n "$newest" ] || { echo "map-add.sh: no STARTUP_CONFIG_ node in $map" >&2; exit 1; }
if grep -qs "version='$newest'" tests/abi/baseline/*/*.abi; then
  next=${newest%.*}.$((${newest##*.} + 1))
  printf '\n%s {\n  global:\n} %s;\n' "$next" "$newest" >> "$map"
  echo "map-add.sh: opened $next; the project version becomes ${next#STARTUP_CONFIG_}.0 (CMakeLists.txt)"
fi
# The newest node's list: the lines of names after the script's last global:.
first=$(grep -n '^[[:space:]]*global:' "$map" | tail -n 1 | cut -d: -f1)
last=$first
while sed -n "$((last + 1))p" "$map" | grep -qE "$name_line"; do last=$((last + 1)); done
{ [ "$last" -eq "$first" ] || sed -n "$((first + 1)),${last}p" "$map" | tr -d ' ;'; } >> "$names"
{ head -n "$first" "$map"; sort -u "$names" | sed 's/^/    /; s/$/;/'; tail -n "+$((last + 1))" "$map"; } > "$out"
cat -- "$out" > "$map"
