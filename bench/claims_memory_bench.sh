#!/usr/bin/env bash
# Peak memory of batch runs whose size comes from what a header claims or
# from how many files are named, each within 64 MiB:
#
#   tags      a 420 MiB recording whose header claims 6.5 million tags
#             inside the file (the default outputs)
#   sweeps    20 million sweeps of 2 samples with the ratemeter output (N)
#   files     --jobs 15 over 20,000 small recordings into one folder
#
#   [BEFORE=queldo] [FILES=n] bench/claims_memory_bench.sh [BUILD_DIR]
#                                          (default build-release, 20000 files)
#
# For each case: the peak resident memory of the program itself (its own
# high-water mark, read from /proc while it runs) and that of the whole
# process tree (/usr/bin/time: the largest of the program and its workers).
# With BEFORE set to another build's queldo, both programs run each case in
# turn and the ratio is shown. The recordings (about 1 GiB) are generated
# into $TMPDIR (or /tmp) once and kept for later runs; the outputs are
# removed after each run.
set -euo pipefail
build=${1:-build-release}
files=${FILES:-20000}
abfgen="$build/tools/abfgen/abfgen"
queldo="${QUELDO:-$build/shell/queldo}"
before="${BEFORE:-}"
work="${TMPDIR:-/tmp}/queldo-claims-bench"
mkdir -p "$work/many"
export XDG_CONFIG_HOME="$work"   # no saved settings change the runs

# The header's tag block (offset 44) at the data, its tag count (offset 48)
# 6.5 million: 416 MB of tags, all inside the file.
[ -f "$work/tags.abf" ] ||
    "$abfgen" --mode 5 --samples 10000 --size-mb 420 --set 44:i:12 --set 48:i:6500000 \
        "$work/tags.abf" > /dev/null
[ -f "$work/sweeps.abf" ] ||
    "$abfgen" --mode 5 --samples 2 --sweeps 20000000 --trace flat "$work/sweeps.abf" > /dev/null
[ -f "$work/one.abf" ] || "$abfgen" --mode 5 --samples 1000 --sweeps 2 "$work/one.abf" > /dev/null
# Names that neither naming rule makes collide: nnnnna01.abf.
for i in $(seq 0 $((files - 1))); do
    f=$(printf '%s/many/%05da01.abf' "$work" "$i")
    [ -f "$f" ] || cp "$work/one.abf" "$f"
done
printf '[Parameters]\r\nParameters for Ratemeter (N)=1\r\n' > "$work/n.qld"
many=("$work"/many/*.abf)

# Runs one case with the program $1; sets own and tree (KiB).
measure() {
    local program=$1 name=$2 out="$work/out"
    shift 2
    rm -rf "$out"
    mkdir -p "$out"
    /usr/bin/time -f '%M' -o "$work/tree.txt" "$program" --batch --quiet --out "$out" "$@" \
        > /dev/null 2> "$work/$name.stderr" &
    local timer=$! pid="" hwm=0
    # The program is the time command's child; its high-water mark only rises.
    while kill -0 "$timer" 2> /dev/null; do
        [ -n "$pid" ] || pid=$(pgrep -P "$timer" | head -1 || true)
        if [ -n "$pid" ]; then
            local now
            now=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2> /dev/null || true)
            [ -n "$now" ] && [ "$now" -gt "$hwm" ] && hwm=$now
        fi
        sleep 0.01
    done
    wait "$timer" || true
    own=$hwm
    tree=$(tail -1 "$work/tree.txt")
    rm -rf "$out"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

run_case() {
    local name=$1
    shift
    measure "$queldo" "$name" "$@"
    local line
    line=$(printf '%-7s own %7s MiB  tree %7s MiB' "$name" "$(mib "$own")" "$(mib "$tree")")
    if [ -n "$before" ]; then
        local own_now=$own tree_now=$tree
        measure "$before" "$name.before" "$@"
        line+=$(printf '   before: own %7s MiB  tree %7s MiB  (%.1fx, %.1fx)' "$(mib "$own")" \
            "$(mib "$tree")" "$(awk -v a="$own" -v b="$own_now" 'BEGIN { print a / b }')" \
            "$(awk -v a="$tree" -v b="$tree_now" 'BEGIN { print a / b }')")
    fi
    echo "$line"
}

echo "peak resident memory; the target is 64 MiB for each"
run_case tags --no-record "$work/tags.abf"
run_case sweeps --no-record --params "$work/n.qld" "$work/sweeps.abf"
run_case files --jobs 15 "${many[@]}"
