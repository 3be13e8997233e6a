#!/usr/bin/env bash
# Adds exported names to the linker version script, keeping the list sorted.
set -euo pipefail
map=src/libstartup-config.map
names=$(mktemp "${TMPDIR:-/tmp}/map-names.XXXXXX")
trap 'rm -f -- "$names"' EXIT
{ sed -n '/global:/,/local:/p' "$map" | grep -v -e 'global:' -e 'local:' | tr -d ' ;' ; printf '%s\n' "$@"; } \
  | grep -v '^$' | sort -u > "$names"
{ echo '/* Exactly the names callers may use; everything else stays inside. */'; echo '{'; echo '  global:'; sed 's/^/    /; s/$/;/' "$names"; echo '  local: *;'; echo '};'; } > "$map"
