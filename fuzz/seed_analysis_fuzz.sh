#!/usr/bin/env bash
# Seed corpus of the whole-analysis fuzz target: the data layer's seeds, and a
# few short recordings that fire, so that detection, bursts, frequencies, the
# f/I fit and the ratemeter have spikes, steps and tags to work on. The real
# recordings are left out: each input is analysed whole, and small inputs keep
# the fuzzer fast.
# Usage: fuzz/seed_analysis_fuzz.sh BUILD_DIR CORPUS_DIR
set -euo pipefail
build=${1:?build folder}
corpus=${2:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
QUELDO_TESTDATA_DIR=/nonexistent bash "$here/seed_abf_fuzz.sh" "$build" "$corpus"
gen="$build/tools/abfgen/abfgen"
[ -x "$gen" ] || exit 0

n=0
make_seed() {
  n=$((n + 1))
  "$gen" --samples 1500 --sweeps 3 --interval-us 50 --rate-gain 3 --seed "$n" "$@" \
    "$corpus/firing_$n.abf" >/dev/null
}
make_seed --mode 5 --epoch 1:0:0:200:0 --epoch 1:60:40:1000:0 --epoch 1:0:0:300:0 --tag 100:step
make_seed --mode 5 --channels 0,1 --units mV,pA --epoch 1:80:50:1200:0
make_seed --mode 3 --tag 10:a --tag 2000:b --tag 9000:c --current 300
make_seed --mode 2 --channels 0,2 --sweep-list 0:0,2000:0,x:0,9000:0
make_seed --mode 1 --synch-unit-us 10 --current 250
make_seed --mode 5 --version 1.5 --second-interval-us 100 --second-start 1000 --epoch 1:100:20:800:-50
make_seed --format 2 --mode 5 --epoch 1:0:0:100:0 --epoch 1:50:50:1000:0 --tag 20:t
make_seed --kind 3 --epoch 1:0:0:100:0 --epoch 1:100:50:1000:0 --tag 30
