#!/usr/bin/env bash
# Adds exported names to the linker version script, keeping the list sorted.
set -euo pipefail
map=src/libstartup-config.map
{ sed -n '/global:/,/local:/p' "$map" | grep -v -e 'global:' -e 'local:' | tr -d ' ;' ; printf '%s\n' "$@"; } \
  | grep -v '^$' | sort -u > /tmp/map.names.$$
{ echo '/* Exactly the names callers may use; everything else stays inside. */'; echo '{'; echo '  global:'; sed 's/^/    /; s/$/;/' /tmp/map.names.$$; echo '  local: *;'; echo '};'; } > "$map"
rm -f /tmp/map.names.$$
