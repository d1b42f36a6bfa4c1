#!/usr/bin/env bash
# One batch run over the real recordings of tests/data/abf plus COUNT
# generated ones, with --jobs 2 against --jobs 1: the best wall time of each
# over RUNS turns (taken in turns, so both meet the same load) and the ratio.
# The load average is shown before and after: other work on the machine
# lowers the ratio, so measure when it is low.
#
#   [RUNS=n] [COUNT=n] [JOBS=n] bench/jobs_bench.sh [BUILD_DIR]
#                                       (default: 5 runs, 200 recordings, 2 jobs)
#
# The recordings are generated into $TMPDIR (or /tmp), never into the project;
# the outputs of both runs are compared byte for byte (the run record without
# its start time).
set -euo pipefail
build=${1:-build-release}
runs=${RUNS:-5}
count=${COUNT:-200}
jobs=${JOBS:-2}
here=$(cd "$(dirname "$0")/.." && pwd)
abfgen="$build/tools/abfgen/abfgen"
queldo="${QUELDO:-$build/shell/queldo}"
work="${TMPDIR:-/tmp}/queldo-jobs-bench"
mkdir -p "$work/gen"
export XDG_CONFIG_HOME="$work"   # no saved settings change the run

# A mixture of kinds and sizes (4 to 8 MiB), the same every time (by seed):
# large enough that the analysis, not the syncing of each output to the
# disk, takes most of the time.
for i in $(seq 1 "$count"); do
    f="$work/gen/rec$(printf %03d "$i").abf"
    [ -f "$f" ] && continue
    mb=$((4 + i % 5))
    case $((i % 4)) in
    0) "$abfgen" --mode 3 --channels 0 --samples 100000 --size-mb "$mb" --seed "$i" "$f" ;;
    1) "$abfgen" --mode 5 --channels 0,1 --units mV,pA --samples 20000 --size-mb "$mb" \
           --epoch 1:100:20:8000:0 --seed "$i" "$f" ;;
    2) "$abfgen" --mode 5 --channels 0,1,2,3 --units mV,mV,mV,mV --samples 10000 --size-mb "$mb" \
           --seed "$i" "$f" ;;
    3) "$abfgen" --kind 2 --channels 0 --samples 50000 --size-mb "$mb" --seed "$i" "$f" ;;
    esac > /dev/null
done
files=("$here"/tests/data/abf/*.abf "$work"/gen/*.abf)
printf '[Parameters]\nRaw Data Output (U)=1\nDo Frequencies=1\n' > "$work/p.qld"

# Wall time (s) of one run into t; the run's status is not checked (the set
# holds recordings the analysis refuses). Both runs write into one folder (its
# name is in the outputs), then what they wrote is kept in $2.
timed() {
    local n=$1 keep=$2 out="$work/out"
    rm -rf "$out" "$keep"
    local start end
    start=$(date +%s.%N)
    "$queldo" --batch --quiet --jobs "$n" --params "$work/p.qld" --out "$out" --table "$out/tables" "${files[@]}" \
        > "$keep.stdout" 2> "$keep.stderr" || true
    end=$(date +%s.%N)
    mv "$out" "$keep"
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

echo "recordings: ${#files[@]} ($(du -ch "${files[@]}" | tail -1 | cut -f1)), processors: $(nproc)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "${files[@]}" > /dev/null   # hot page cache
one="" many=""
for _ in $(seq "$runs"); do
    timed 1 "$work/out1"
    one=$(smaller "$t" "$one")
    timed "$jobs" "$work/outN"
    many=$(smaller "$t" "$many")
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

# The same bytes whatever the number of jobs.
for f in "$work/out1" "$work/outN"; do
    sed -i '/"started": /d' "$f/queldo-run.json"
done
if ! diff -r "$work/out1" "$work/outN" > /dev/null ||
   ! cmp -s "$work/out1.stdout" "$work/outN.stdout" || ! cmp -s "$work/out1.stderr" "$work/outN.stderr"; then
    echo "jobs_bench: --jobs 1 and --jobs $jobs wrote different outputs" >&2
    exit 1
fi
printf '%-10s %8s\n' jobs best_s
printf '%-10s %8s\n' 1 "$one"
printf '%-10s %8s\n' "$jobs" "$many"
awk -v a="$one" -v b="$many" -v n="$jobs" 'BEGIN { printf "speed-up with %d jobs: %.2fx\n", n, (b > 0 ? a / b : 0) }'
