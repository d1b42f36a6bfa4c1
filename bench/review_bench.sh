#!/usr/bin/env bash
# The review picture's cost: the batch analysis of a recording alone against
# the same analysis with --review (the picture drawn from every sweep as the
# analysis goes, and written as PNG), whole process, on a hot page cache, for
# the two recordings of batch_bench.sh:
#
#   gap-free, 1 channel, default outputs
#   episodic, 4 channels, default outputs
#
# Prints the best of RUNS wall times of each, their ratio and both peak
# memories (maximum resident set, from /usr/bin/time). The two commands run in
# turns, so that both meet the same machine.
#
#   [RUNS=n] bench/review_bench.sh [BUILD_DIR] [SIZE_MB...]   (default: 3 runs, build-release, 1024)
#
# The recordings are generated into $TMPDIR (or /tmp) under the names that
# batch_bench.sh uses, so either benchmark reuses the other's.
set -euo pipefail
build=${1:-build-release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1024)
runs=${RUNS:-3}
abfgen="$build/tools/abfgen/abfgen"
queldo="$build/shell/queldo"
work="${TMPDIR:-/tmp}/queldo-batch-bench"
out="$work/review-out"
mkdir -p "$work"
export XDG_CONFIG_HOME="$work"
printf '[Parameters]\n' > "$work/default.qld"

source "$(dirname "$0")/recordings.sh"

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

printf '%-6s %-22s %10s %10s %7s %11s %11s\n' MiB recording analysis_s review_s ratio peak_MiB review_MiB
for mb in "${sizes[@]}"; do
    make_recordings "$mb"
    for rec in gapfree episodic4; do
        file="$work/$rec-$mb.abf"
        a_s="" r_s="" a_rss="" r_rss=""
        for _ in $(seq "$runs"); do
            cat "$file" > /dev/null
            timed "$queldo" --batch --quiet --no-record --params "$work/default.qld" --out "$out" "$file"
            a_s=$(smaller "$t" "$a_s")
            a_rss=$(larger "$rss" "$a_rss")
            cat "$file" > /dev/null
            timed "$queldo" --batch --quiet --no-record --params "$work/default.qld" --out "$out" \
                --review "$out/review" "$file"
            r_s=$(smaller "$t" "$r_s")
            r_rss=$(larger "$rss" "$r_rss")
        done
        ratio=$(awk -v r="$r_s" -v a="$a_s" 'BEGIN { printf "%.2f", (a > 0 ? r / a : 0) }')
        printf '%-6s %-22s %10s %10s %7s %11s %11s\n' "$mb" "$rec" "$a_s" "$r_s" "$ratio" "$(mib "$a_rss")" \
            "$(mib "$r_rss")"
    done
done
