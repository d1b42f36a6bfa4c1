# The two large recordings the batch benchmarks share, generated once into
# $work: a gap-free one of one channel and an episodic one of four channels,
# each of the given MiB. Sourced by batch_bench.sh and review_bench.sh, which
# set abfgen and work first.
make_recordings() {
    local mb=$1
    [ -f "$work/gapfree-$mb.abf" ] ||
        "$abfgen" --mode 3 --channels 0 --samples 1000000 --size-mb "$mb" --seed 1 "$work/gapfree-$mb.abf"
    [ -f "$work/episodic4-$mb.abf" ] ||
        "$abfgen" --mode 5 --channels 0,1,2,3 --units mV,mV,mV,mV --samples 20000 --size-mb "$mb" \
            --epoch 1:100:20:8000:0 --seed 2 "$work/episodic4-$mb.abf"
}
