#!/usr/bin/env bash
# Time, peak memory and output bytes of batch runs over small recordings
# whose headers claim far more than they hold; each should cost what the
# file holds, not what it claims:
#
#   sweeps   an episodic recording of 512 sweeps of 10 samples whose header
#            claims 200 million of them
#   frames   a gap-free recording of 4000 samples whose last synch entry
#            claims 2 billion samples
#
#   [BEFORE=queldo] [LIMIT=seconds] bench/claims_work_bench.sh [BUILD_DIR]
#                                          (default build-release, 30 s)
#
# With BEFORE set to another build's queldo, it runs each case after this
# build's. A run is killed after LIMIT seconds (its figures then say so: the
# bytes are what its temporary files held by then, and it has no peak). The
# recordings are generated into $TMPDIR (or /tmp); the outputs are removed
# after each run.
set -euo pipefail
build=${1:-build-release}
limit=${LIMIT:-30}
abfgen="$build/tools/abfgen/abfgen"
queldo="${QUELDO:-$build/shell/queldo}"
before="${BEFORE:-}"
work="${TMPDIR:-/tmp}/queldo-claims-work-bench"
mkdir -p "$work"
export XDG_CONFIG_HOME="$work"   # no saved settings change the runs

# Samples per episode (offset 138) 10 as made, episodes (16) and the
# acquisition length (10) claimed.
"$abfgen" --mode 5 --no-synch --samples 10 --sweeps 512 --set 16:i:200000000 --set 10:i:2000000000 \
    "$work/sweeps.abf" > /dev/null
# The acquisition length claimed, and the last of the four synch entries
# (at the block of offset 92) claiming the rest of it.
"$abfgen" --mode 3 --synch --samples 1000 --sweeps 4 --set 10:i:2000000000 "$work/frames.abf" > /dev/null
python3 - "$work/frames.abf" <<'EOF'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    data = f.read(512)
    synch = struct.unpack_from("<i", data, 92)[0] * 512
    f.seek(synch + 3 * 8 + 4)
    f.write(struct.pack("<I", 2000000000 - 3000))
EOF

# Runs one case with the program $1 within $limit seconds; sets seconds,
# peak (KiB), bytes (of the output folder) and stopped.
measure() {
    local program=$1 out="$work/out"
    shift
    rm -rf "$out"
    mkdir -p "$out"
    local start end status=0
    start=$(date +%s.%N)
    rm -f "$work/peak.txt"
    (timeout -s KILL "$limit" /usr/bin/time -f '%M' -o "$work/peak.txt" "$program" --batch --quiet --no-record \
        --out "$out" "$@" > /dev/null 2>&1; exit $?) 2> /dev/null || status=$?
    end=$(date +%s.%N)
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    peak=$(tail -1 "$work/peak.txt" 2> /dev/null || echo 0)
    [[ "$peak" =~ ^[0-9]+$ ]] || peak=0
    bytes=$(du -sb "$out" | cut -f1)
    stopped=$([ "$status" -eq 137 ] && echo " (killed)" || echo "")
    rm -rf "$out"
}

run_case() {
    local name=$1
    shift
    measure "$queldo" "$@"
    local line
    line=$(printf '%-7s %8s s%s  peak %7s KiB  outputs %12s bytes' "$name" "$seconds" "$stopped" "$peak" "$bytes")
    if [ -n "$before" ]; then
        local bytes_now=$bytes
        measure "$before" "$@"
        line+=$(printf '   before: %8s s%s  peak %7s KiB  outputs %12s bytes (%.0fx)' "$seconds" "$stopped" \
            "$peak" "$bytes" "$(awk -v a="$bytes" -v b="$bytes_now" 'BEGIN { print a / b }')")
    fi
    echo "$line"
}

echo "recordings that claim more than they hold: time, peak memory, output bytes"
run_case sweeps "$work/sweeps.abf"
run_case frames "$work/frames.abf"
