# What the batch benchmarks share: their two large recordings, generated
# once into $work (a gap-free one of one channel and an episodic one of four
# channels, each of the given MiB), and the timing of one run. Sourced by
# batch_bench.sh and review_bench.sh, which set abfgen, work and out first.
make_recordings() {
    local mb=$1
    [ -f "$work/gapfree-$mb.abf" ] ||
        "$abfgen" --mode 3 --channels 0 --samples 1000000 --size-mb "$mb" --seed 1 "$work/gapfree-$mb.abf"
    [ -f "$work/episodic4-$mb.abf" ] ||
        "$abfgen" --mode 5 --channels 0,1,2,3 --units mV,mV,mV,mV --samples 20000 --size-mb "$mb" \
            --epoch 1:100:20:8000:0 --seed 2 "$work/episodic4-$mb.abf"
}

# Wall time (s) into t and peak memory (KiB) into rss of one run of a command.
# A run that fails stops the benchmark with the program's messages: its time
# would be the time of a failure (and its timing file starts with a status line).
timed() {
    rm -rf "$out"   # outputs always go into a fresh folder
    if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/stderr.txt"; then
        echo "$(basename "$0" .sh): this run failed: $*" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    fi
    read -r t rss < "$work/time.txt"
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
larger() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a > b) ? a : b }'; }
