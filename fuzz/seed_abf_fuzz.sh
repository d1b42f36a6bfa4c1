#!/usr/bin/env bash
# Seed corpus of the ABF fuzz target: small generated recordings of every mode,
# header form and layout and of the two older kinds, plus the real test
# recordings that are small enough.
# Usage: fuzz/seed_abf_fuzz.sh BUILD_DIR CORPUS_DIR
set -euo pipefail
build=${1:?build folder}
corpus=${2:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
testdata=${QUELDO_TESTDATA_DIR:-$here/../tests/data}
gen="$build/tools/abfgen/abfgen"
mkdir -p "$corpus"

if [ -x "$gen" ]; then
  n=0
  make_seed() {
    n=$((n + 1))
    "$gen" --samples 64 --sweeps 3 --interval-us 50 --seed "$n" "$@" "$corpus/gen_$n.abf" >/dev/null
  }
  make_seed --mode 5 --version 1.83 --epoch 1:0:10:8:2 --epoch 1:50:0:16:0 --tag 5:start
  make_seed --mode 5 --version 1.3 --no-synch --user-list 21:1,2,3 --epoch 1:0:0:10:0
  make_seed --mode 5 --version 1.5 --channels 1,0 --units mV,pA --epoch 1:10:5:20:-3
  make_seed --mode 5 --version 1.65 --dac 1 --epoch 1:20:10:12:4 --user-list 32:5,10
  make_seed --mode 3 --version 1.83 --channels 0,2,5 --tag 1:a --tag 90:b
  make_seed --mode 3 --version 1.5 --synch --sweep-list 0:20,20:20,200:30
  make_seed --mode 3 --version 1.83 --synch --synch-unit-us 10
  make_seed --mode 1 --version 1.83 --channels 0,3
  make_seed --mode 1 --version 1.3 --sweep-list 0:30,x:10,100:20
  make_seed --mode 2 --version 1.83 --sweep-list 0:0,30:0,x:0,500:0
  make_seed --mode 2 --version 1.65 --synch-unit-us 12.5 --inter-sweep-ms 1
  make_seed --mode 4 --version 1.83 --channels 7 --telegraph 5
  make_seed --mode 5 --version 1.83 --float
  make_seed --mode 5 --version 1.83 --channels 15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0 --samples 8
  make_seed --mode 5 --version 1.83 --second-interval-us 100 --second-start 32
  make_seed --mode 5 --version 1.2 --date 991231 --tag 3:old
  make_seed --mode 5 --version 1.83 --set 1880:s:1 --set 1890:s:0
  make_seed --mode 2 --version 1.83 --no-synch
  # The two older kinds: float block in IEEE or MBF, synch arrays of slots, tag times.
  make_seed --kind 2 --channels 3,1 --tag 5 --tag -1 --tag 90
  make_seed --kind 2 --mbf --older-synch 1:128,0:64,3:64,1:-2 --comment slots
  make_seed --kind 2 --synch --channels 0,1,2
  make_seed --kind 3 --epoch 1:-50:10:20:0 --epoch 2:20:0:10:2 --tag 3
  make_seed --kind 3 --mbf --version 1.2 --channels 0,1 --samples 1024 --sweeps 2 --epoch 1:5:5:100:10
  make_seed --kind 3 --synch --channels 2,7,1,0,5,4,3,6 --samples 512
  # ABF 2 files: a header of sections found through a map, converted on reading.
  make_seed --format 2 --mode 5 --channels 2,0 --epoch 1:0:10:8:2 --other-epoch 1:5:0:4:0 --tag 5:t --comment c
  make_seed --format 2 --version 2.0 --mode 3 --channels 0,5,3 --tag 9:gap
  make_seed --format 2 --mode 1 --synch-unit-us 10 --float
  make_seed --format 2 --mode 2 --telegraph 5 --sweep-list 0:0,x:0,400:0
else
  echo "seed_abf_fuzz: $gen not built; using the real recordings only" >&2
fi

for f in "$testdata"/abf/*.abf; do
  [ -f "$f" ] || continue
  if [ "$(stat -c %s "$f")" -lt 409600 ]; then
    cp "$f" "$corpus/real_$(basename "$f")"
    chmod u+w "$corpus/real_$(basename "$f")"
  fi
done
