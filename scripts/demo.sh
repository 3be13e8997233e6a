#!/usr/bin/env bash
# The demo: what the library does so far, inside a fresh simulated switch.
set -euo pipefail
build=${1:-build/x86_64}
cd "$(dirname "$0")/.."
exec sim/switch --max-vdc 2 -- "$build/tools/layout_demo"
