#!/usr/bin/env bash
# The job-array script of docs/cluster.md on a real single-node Slurm: a
# small collection in three array tasks, then the merged records and tables
# against one plain run over the same collection, byte for byte.
#
#   tests/cluster/slurm_check.sh [BUILD_DIR]        (default: build)
#
# Everything runs under one temporary folder: munge and Slurm are started on
# the loopback with their own key, configuration, ports and state, and are
# stopped at the end, however the check ends. Exit status 77 (skipped) with a
# stated reason where the packages (slurm-wlm, munge) are not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
queldo="$build/shell/queldo"
abfgen="$build/tools/abfgen/abfgen"

for tool in munged slurmctld slurmd sbatch sinfo; do
    if ! command -v "$tool" > /dev/null; then
        echo "slurm_check: skipped: $tool is not installed (packages slurm-wlm and munge)"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/queldo-slurm-XXXXXX")
pids=()
stop() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2> /dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2> /dev/null || true
    done
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# munge, with a key of its own on a socket of its own.
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/key" bs=1024 count=1 status=none
chmod 400 "$work/munge/key"
munged --foreground --force --socket="$work/munge/socket" --key-file="$work/munge/key" \
    --pid-file="$work/munge/pid" --log-file="$work/log/munged.log" \
    --seed-file="$work/munge/seed" 2> "$work/log/munged.err" &
pids+=($!)

cpus=$(nproc)
[ "$cpus" -gt 4 ] && cpus=4
cat > "$work/slurm.conf" << END
ClusterName=queldo-check
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmdTimeout=30
NodeName=queldo-node NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=check Nodes=queldo-node Default=YES MaxTime=INFINITE State=UP
END
export SLURM_CONF="$work/slurm.conf"
for _ in $(seq 50); do
    [ -S "$work/munge/socket" ] && break
    sleep 0.1
done
slurmctld -D -i -f "$SLURM_CONF" > "$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N queldo-node -f "$SLURM_CONF" > "$work/log/slurmd.out" 2>&1 &
pids+=($!)

ready=0
for _ in $(seq 300); do
    if sinfo -h -N -o '%t' 2> /dev/null | grep -qx 'idle'; then
        ready=1
        break
    fi
    sleep 0.1
done
if [ "$ready" -ne 1 ]; then
    echo "slurm_check: the single-node Slurm did not come up" >&2
    tail -n 20 "$work"/log/* >&2 || true
    exit 1
fi

# A small collection: recordings of the same names in three folders, and a
# file that is not a recording.
data="$work/data"
seed=1
for day in day1 day2 day3; do
    mkdir -p "$data/$day"
    for name in 0001 0002; do
        "$abfgen" --seed "$seed" --sweeps 3 --samples 4000 "$data/$day/$name.abf" > /dev/null
        seed=$((seed + 1))
    done
done
echo "notes" > "$data/day2/notes.txt"
printf '[Parameters]\nRaw Data Output (U)=1\nDo Frequencies=1\n' > "$work/lab.qld"
export XDG_CACHE_HOME="$work/cache"

# The job-array script, exactly as the documentation shows it.
awk '/^```sh$/ { block = ""; inside = 1; next }
     /^```$/ && inside { if (block ~ /# queldo-array.sh:/) { printf "%s", block; exit } inside = 0; next }
     inside { block = block $0 "\n" }' "$here/docs/cluster.md" > "$work/queldo-array.sh"
grep -q 'SLURM_ARRAY_TASK_ID' "$work/queldo-array.sh" || {
    echo "slurm_check: no job-array script found in docs/cluster.md" >&2
    exit 1
}

cd "$work"
DATA="$data" RESULTS="$work/results" PARAMS="$work/lab.qld" QUELDO="$queldo" \
    sbatch --quiet --wait --array=0-2 --cpus-per-task=1 --output="$work/log/task-%a.out" \
    "$work/queldo-array.sh" || {
    echo "slurm_check: the job array failed" >&2
    tail -n 20 "$work"/log/* >&2 || true
    exit 1
}

"$queldo" --merge-records "$work"/results/chunk-* > "$work/merged.json"
"$queldo" --merge-tables "$work"/results/chunk-* --table "$work/merged-tables"
XDG_CONFIG_HOME=$(mktemp -d "$work/settings-XXXXXX") "$queldo" --batch --quiet \
    --params "$work/lab.qld" --out "$work/plain" --table "$work/plain" -- "$data" \
    > /dev/null 2> "$work/log/plain.err"

status=0
for table in spikes.csv sweeps.csv; do
    if ! cmp "$work/merged-tables/$table" "$work/plain/$table"; then
        echo "slurm_check: the merged $table differs from the plain run's" >&2
        status=1
    fi
done
python3 - "$work" << 'END' || status=1
import json, os, sys

work = sys.argv[1]

def outputs(root):
    # Every output of a run below root by its path there, with its bytes.
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if name not in ("queldo-run.json", "spikes.csv", "sweeps.csv"):
                path = os.path.join(folder, name)
                found[os.path.relpath(path, root)] = open(path, "rb").read()
    return found

def files(record, out):
    # The record's data files, each output named below its run's folder.
    entries = []
    for f in record["files"]:
        f = dict(f)
        f["outputs"] = [dict(o, path=os.path.relpath(o["path"], out)) for o in f["outputs"]]
        entries.append(f)
    return entries

plain = json.load(open(os.path.join(work, "plain", "queldo-run.json")))
merged = json.load(open(os.path.join(work, "merged.json")))
chunked, chunk_outputs = [], {}
for r in merged["records"]:
    out = os.path.dirname(r["path"])
    chunked += files(r["record"], out)
    chunk_outputs.update(outputs(out))
    assert r["record"]["parameters"] == plain["parameters"], "a chunk ran with other parameters"
problems = []
if chunked != files(plain, os.path.join(work, "plain")):
    problems.append("the chunks' records name other files, digests or results than the plain run's")
if (merged["analysed"], merged["failed"]) != (plain["analysed"], plain["failed"]):
    problems.append("the merged counts differ from the plain run's")
if len(merged["records"]) != 3 or plain["analysed"] != 6:
    problems.append("expected 3 chunks over 6 recordings")
if chunk_outputs != outputs(os.path.join(work, "plain")):
    problems.append("the chunks' outputs differ from the plain run's")
for p in problems:
    print("slurm_check:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
END
if [ "$status" -eq 0 ]; then
    echo "slurm_check: 3 array tasks, merged records and tables: the same as one plain run"
fi
exit "$status"
