#!/usr/bin/env bash
# The program's main job on a built-in default: for now, detects the spikes
# of a generated demo sweep and prints them.
set -euo pipefail
build=${1:-build}
if [ -x "$build/tools/demo_detect" ]; then
  exec "$build/tools/demo_detect"
fi
"$build/shell/queldo" --version
