#!/usr/bin/env bash
# Runs every benchmark program of a Release build.
set -euo pipefail
build=${1:-build-release}
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b"
done
# The whole program against reading the file (BENCH_MB: size of each recording).
echo "== batch_bench.sh"
bash "$(dirname "$0")/../bench/batch_bench.sh" "$build" "${BENCH_MB:-1024}"
# The analysis with review pictures against the analysis alone.
echo "== review_bench.sh"
bash "$(dirname "$0")/../bench/review_bench.sh" "$build" "${BENCH_MB:-1024}"
# Several data files at once against one after the other.
echo "== jobs_bench.sh"
bash "$(dirname "$0")/../bench/jobs_bench.sh" "$build"
# Peak memory where a header's claims or the number of files would set it.
echo "== claims_memory_bench.sh"
bash "$(dirname "$0")/../bench/claims_memory_bench.sh" "$build"
# Time and output bytes where a small recording's header claims far more.
echo "== claims_work_bench.sh"
bash "$(dirname "$0")/../bench/claims_work_bench.sh" "$build"
# A collection with --table and the record: 1, 2, 4 and all processors, tiny
# files, and a first run and a re-run against --no-record.
echo "== collection_bench.py"
python3 "$(dirname "$0")/../bench/collection_bench.py" "$build"
