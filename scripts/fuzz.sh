#!/usr/bin/env bash
# Runs each fuzz target for the given seconds on its seed corpus (fuzz/corpus/<name>),
# copied into a scratch folder so that the checkout is not changed.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
shopt -s nullglob
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=$(mktemp -d)
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  if [ -x "fuzz/seed_$name.sh" ]; then bash "fuzz/seed_$name.sh" "$build" "$work"; fi
  echo "fuzzing $name for ${seconds}s" >&2
  "$target" -max_total_time="$seconds" -print_final_stats=1 "$work" >&2
  rm -rf "$work"
done
