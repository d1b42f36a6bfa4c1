#!/usr/bin/env bash
# The program's main job on a demo recording: abfgen makes an episodic
# recording of current steps on two channels, and the batch front end analyses
# it with every output on (frequencies, f/I fits and rasters included).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=out/demo
mkdir -p "$out"
rm -f "$out"/*.prn

# Ten sweeps of 1 s at 50 us: holding, then 0 pA, a step of 100 pA rising by
# 50 pA a sweep, and 0 pA again; two tags.
"$build/tools/abfgen/abfgen" --mode 5 --channels 0,2 --sweeps 10 --samples 20000 \
    --epoch 1:0:0:2000:0 --epoch 1:100:50:14000:0 --epoch 1:0:0:3000:0 \
    --inter-sweep-ms 2000 --tag 40000:"drug on" --tag 120000:"wash" --seed 7 \
    --spike-times "$out/26115001-true-spikes.txt" "$out/26115001.abf"

# The demo's own settings folder, so that saved settings do not change it.
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
XDG_CONFIG_HOME="$settings" "$build/shell/queldo" --batch --params "$here/demo.qld" "$out/26115001.abf"

echo
echo "Outputs of the demo recording $out/26115001.abf are in $out/:"
ls -1 "$out"/*.prn
