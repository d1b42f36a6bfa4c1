#!/usr/bin/env bash
# Runs each fuzz target for the given seconds on its seed corpus (fuzz/corpus/<name>),
# copied into a scratch folder so that the checkout is not changed. An input
# that makes a target fail is kept outside the checkout (in $TMPDIR, or /tmp)
# and the script fails naming it.
#
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]      (default: build-fuzz, 60)
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
tmp=${TMPDIR:-/tmp}
crashes=$(mktemp -d "$tmp/queldo-fuzz-crashes.XXXXXX")
work=""
# The scratch corpus goes whatever happens; the crash folder only when empty.
cleanup() {
  if [ -n "$work" ]; then rm -rf "$work"; fi
  rmdir "$crashes" 2>/dev/null || true
}
trap cleanup EXIT

shopt -s nullglob
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=$(mktemp -d "$tmp/queldo-fuzz-$name.XXXXXX")
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  if [ -x "fuzz/seed_$name.sh" ]; then bash "fuzz/seed_$name.sh" "$build" "$work"; fi
  echo "fuzzing $name for ${seconds}s" >&2
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$crashes/$name-" "$work" >&2; then
    echo "fuzz: $name failed; the input is kept in $crashes:" >&2
    ls -1 "$crashes" >&2
    exit 1
  fi
  rm -rf "$work"
  work=""
done
