#!/usr/bin/env bash
# Whole-process batch analysis against `cat FILE > /dev/null` on a hot page
# cache: a gap-free recording and a four-channel episodic recording of SIZE MiB
# each, with every output on, by the threshold and by the RMS method. Prints
# the best of RUNS wall times, the ratio to cat and the peak memory (maximum
# resident set, from /usr/bin/time).
#
#   [RUNS=n] [QUELDO=program] bench/batch_bench.sh [BUILD_DIR] [SIZE_MB...]
#                                           (default: 3 runs, build-release, 1024)
#
# The episodic steps rise from 100 pA by 0.05 pA a sweep, so the cell fires at
# 5 to 40 Hz over a 1 GiB file. The recordings are generated into $TMPDIR
# (or /tmp), never into the project.
set -euo pipefail
build=${1:-build-release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1024)
runs=${RUNS:-3}
abfgen="$build/tools/abfgen/abfgen"
queldo="${QUELDO:-$build/shell/queldo}"   # QUELDO: another build of the program
work="${TMPDIR:-/tmp}/queldo-batch-bench"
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
printf '[Parameters]\n%s\nDetection method:Threshold,RMS noise=T\n' "$every_output" > "$work/threshold.qld"
printf '[Parameters]\n%s\nDetection method:Threshold,RMS noise=R\n' "$every_output" > "$work/rms.qld"

make_recordings() {
    local mb=$1
    [ -f "$work/gapfree-$mb.abf" ] ||
        "$abfgen" --mode 3 --channels 0 --samples 1000000 --size-mb "$mb" --seed 1 "$work/gapfree-$mb.abf"
    [ -f "$work/episodic4-$mb.abf" ] ||
        "$abfgen" --mode 5 --channels 0,1,2,3 --units mV,mV,mV,mV --samples 20000 --size-mb "$mb" \
            --epoch 1:0:0:2000:0 --epoch 1:100:0.05:16000:0 --epoch 1:0:0:1500:0 --seed 2 \
            "$work/episodic4-$mb.abf"
}

# Wall time (s) into t and peak memory (KiB) into rss of one run of a command.
# A run that fails stops the benchmark with the program's messages: its time
# would be the time of a failure (and GNU time puts a status line first).
timed() {
    rm -rf "$work/out"   # outputs always go into a fresh folder
    if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/stderr.txt"; then
        echo "batch_bench: this run failed: $*" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    fi
    read -r t rss < "$work/time.txt"
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# The machine's speed drifts while others use it, so cat and the two methods
# run in turns, each turn on a page cache just made hot, and the best time of
# each over the turns is compared: all three are measured under the same
# conditions.
printf '%-22s %-9s %8s %8s %7s %9s\n' recording method cat_s queldo_s ratio peak_MiB
for mb in "${sizes[@]}"; do
    make_recordings "$mb"
    for rec in "gapfree-$mb" "episodic4-$mb"; do
        file="$work/$rec.abf"
        cat_s="" threshold_s="" rms_s="" threshold_rss="" rms_rss=""
        for _ in $(seq "$runs"); do
            cat "$file" > /dev/null; cat "$file" > /dev/null   # hot page cache
            timed cat "$file"
            cat_s=$(smaller "$t" "$cat_s")
            for method in threshold rms; do
                cat "$file" > /dev/null
                timed "$queldo" --batch --quiet --params "$work/$method.qld" --out "$work/out" "$file"
                if [ "$method" = threshold ]; then
                    threshold_s=$(smaller "$t" "$threshold_s") threshold_rss=$rss
                else
                    rms_s=$(smaller "$t" "$rms_s") rms_rss=$rss
                fi
            done
        done
        for method in threshold rms; do
            if [ "$method" = threshold ]; then q_s=$threshold_s rss=$threshold_rss; else q_s=$rms_s rss=$rms_rss; fi
            ratio=$(awk -v q="$q_s" -v c="$cat_s" 'BEGIN { printf "%.1f", (c > 0 ? q / c : 0) }')
            printf '%-22s %-9s %8s %8s %7s %9s\n' "$rec" "$method" "$cat_s" "$q_s" "$ratio" \
                "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')"
        done
    done
done
