#!/usr/bin/env bash
# The shared library's dynamic symbols are exactly the names of its version
# script: nothing missing, nothing internal visible; and the script's names
# are exactly those the public headers in INCLUDE_DIR declare STARTCFG_EXPORT
# (a declared name left out of the script would stay hidden).  Also checks
# the soname, and that the library needs no zlib (only the tool reads
# archives with it).
set -euo pipefail
lib=$1 map=$2 include_dir=$3

want=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' | tr -d ' ;' | sort)
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRV]$/ {print $3}' | sort)

status=0
if [ "$want" != "$got" ]; then
  echo "exported symbols differ from the version script (< script, > library):"
  diff <(echo "$want") <(echo "$got") || true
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
