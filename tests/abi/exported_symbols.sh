#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The shared library's dynamic symbols are exactly the names of its version
# script, each with the version of the script's node that holds it: nothing
# missing, nothing internal visible, no name in another release's node; and
# the script's names are exactly those the public headers in INCLUDE_DIR
# declare STARTCFG_EXPORT (a declared name left out of the script would stay
# hidden).  Also checks the soname, and that the library needs no zlib (only
# the tool reads archives with it).
set -euo pipefail
lib=$1 map=$2 include_dir=$3

# "name@@NODE" for every name in the global list of every node: a node
# opens with "NODE {", its names follow "global:" until "local:" or the
# node's closing brace.
versioned=$(sed 's|/\*.*\*/||' "$map" | awk '
  /^[[:space:]]*[A-Za-z_][A-Za-z0-9_.]*[[:space:]]*\{/ { node = $1; global = 0; next }
  /^[[:space:]]*global:/ { global = 1; next }
  /^[[:space:]]*local:/ || /^[[:space:]]*\}/ { global = 0; next }
  global && match($0, /^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;/) {
    name = substr($0, RSTART, RLENGTH); gsub(/[[:space:];]/, "", name); print name "@@" node
  }' | sort)
want=$(sed 's/@@.*//' <<< "$versioned")
if [ -z "$want" ] || grep -q '@@$' <<< "$versioned"; then
  echo "no names in named version nodes read from $map"
  echo "0 passed, 1 failed"
  exit 1
fi
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRV]$/ {print $3}' | sort)

status=0
if [ "$versioned" != "$got" ]; then
  echo "exported symbols or their versions differ from the version script (< script, > library):"
  diff <(echo "$versioned") <(echo "$got") || true
  status=1
fi
declared=$(grep -h '^STARTCFG_EXPORT' "$include_dir"/*.h | sed -E 's/\(.*//; s/\[.*//; s/;.*//' |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*$' | sort)
if [ -z "$declared" ]; then
  echo "no STARTCFG_EXPORT declaration found in $include_dir"
  status=1
elif [ "$want" != "$declared" ]; then
  echo "exported names differ between the version script and the headers (< script, > headers):"
  diff <(echo "$want") <(echo "$declared") || true
  status=1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libstartup-config.so.1" ]; then
  echo "soname is '$soname', want libstartup-config.so.1"
  status=1
fi
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if grep -q '^libz\.' <<< "$needed"; then
  echo "the library needs zlib: $(echo $needed)"
  status=1
fi
if [ $status -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $status
