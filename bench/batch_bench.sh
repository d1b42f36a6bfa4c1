#!/usr/bin/env bash
# Whole-process batch analysis against `cat FILE > /dev/null` on a hot page
# cache, one row per kind of recording and set of outputs:
#
#   gap-free, 1 channel, default outputs
#   gap-free, 1 channel, every output on
#   episodic, 4 channels, default outputs
#   episodic, 4 channels, U and K on as well
#   episodic, 4 channels, RMS method, U and K on
#   episodic, 4 channels, default outputs, with the run record
#
# The run record hashes the whole data file (SHA-256), which costs more than
# reading it; the first five rows leave it out (--no-record) and the last row
# shows what it adds.
#
# Prints the best of RUNS wall times, the ratio to cat and the peak memory
# (maximum resident set, from /usr/bin/time).
#
#   [RUNS=n] [QUELDO=program] [OUT=folder] bench/batch_bench.sh [BUILD_DIR] [SIZE_MB...]
#                                           (default: 3 runs, build-release, 1024)
#
# The recordings are generated into $TMPDIR (or /tmp), never into the project.
# The outputs go into a folder beside them, or into one in OUT: every output is made
# durable before it replaces an earlier one, so the rows that write much (U+K:
# 187 MB for 1 GiB) may be bound by the disk; OUT=/dev/shm/... shows what the
# program itself takes.
set -euo pipefail
build=${1:-build-release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1024)
runs=${RUNS:-3}
abfgen="$build/tools/abfgen/abfgen"
queldo="${QUELDO:-$build/shell/queldo}"   # QUELDO: another build of the program
work="${TMPDIR:-/tmp}/queldo-batch-bench"
out="$work/out"
[ -n "${OUT:-}" ] && out="$OUT/queldo-bench-out"   # only this folder is ever removed
mkdir -p "$work"
export XDG_CONFIG_HOME="$work"   # no saved settings change the run

every_output='Do Frequencies=1
Do Rasters=1
Raw Data Output (U)=1
Summary Output (V)=1
Individual Channel Outputs (X)=1
Tagfile Output (M)=1
Parameters for Ratemeter (N)=1
Stimuli Output (pA)=1
Episode Times (s)=1
Export Amplitudes=1
Last Spike in summary=1
Last Burst in summary=1'
u_and_k='Raw Data Output (U)=1
Do Frequencies=1'
printf '[Parameters]\n' > "$work/default.qld"
printf '[Parameters]\n%s\n' "$every_output" > "$work/every.qld"
printf '[Parameters]\n%s\n' "$u_and_k" > "$work/uk.qld"
printf '[Parameters]\n%s\nDetection method:Threshold,RMS noise=R\n' "$u_and_k" > "$work/uk-rms.qld"

source "$(dirname "$0")/recordings.sh"

# rows: recording, parameter file, label
rows=(
    "gapfree default  gap-free,1ch,default"
    "gapfree every    gap-free,1ch,every-output"
    "episodic4 default episodic,4ch,default"
    "episodic4 uk      episodic,4ch,U+K"
    "episodic4 uk-rms  episodic,4ch,RMS,U+K"
    "episodic4 default episodic,4ch,default,record"
)

# The machine's speed drifts while others use it, so cat and the program run
# in turns, each turn on a page cache just made hot, and the best time of each
# over the turns is compared: both are measured under the same conditions.
printf '%-6s %-26s %8s %8s %7s %9s\n' MiB row cat_s queldo_s ratio peak_MiB
for mb in "${sizes[@]}"; do
    make_recordings "$mb"
    for row in "${rows[@]}"; do
        read -r rec params label <<< "$row"
        record=--no-record
        [ "${label%,record}" != "$label" ] && record=
        file="$work/$rec-$mb.abf"
        cat_s="" q_s="" q_rss=""
        for _ in $(seq "$runs"); do
            cat "$file" > /dev/null; cat "$file" > /dev/null   # hot page cache
            timed cat "$file"
            cat_s=$(smaller "$t" "$cat_s")
            cat "$file" > /dev/null
            timed "$queldo" --batch --quiet $record --params "$work/$params.qld" --out "$out" "$file"
            q_s=$(smaller "$t" "$q_s")
            q_rss=$(larger "$rss" "$q_rss")
        done
        ratio=$(awk -v q="$q_s" -v c="$cat_s" 'BEGIN { printf "%.1f", (c > 0 ? q / c : 0) }')
        printf '%-6s %-26s %8s %8s %7s %9s\n' "$mb" "$label" "$cat_s" "$q_s" "$ratio" \
            "$(awk -v k="$q_rss" 'BEGIN { printf "%.1f", k / 1024 }')"
    done
done
