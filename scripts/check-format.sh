#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The tree against .clang-format: lists every C or C++ file git tracks that
# clang-format would change and exits 1 if there is one; with --fix it
# rewrites them instead.  One clang-format version, named here, so that a
# newer release's different choices never fail the check.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter not found: apt-get install clang-format-14 (make deps)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.h')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no source file found (not a git checkout?)" >&2
  exit 1
fi

if [ "${1:-}" = --fix ]; then
  "$formatter" -i -- "${files[@]}"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  "$formatter" --dry-run --Werror -- "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -ne 0 ]; then
  printf 'check-format: not in the house style (make format rewrites them):\n' >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files in the house style"
