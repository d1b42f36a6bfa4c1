#!/usr/bin/env python3
"""A collection analysed as a lab analyses one: the jobs bench's recordings
(the real ones of tests/data/abf and generated ones of 4 to 8 MiB) with
--table and the run record, for --jobs 1, 2, 4 and one per processor; a
collection of many tiny recordings; and a first run (no digest cached) and a
re-run (every digest cached) against --no-record.

    bench/collection_bench.py [BUILD_DIR]   (RUNS=n, default 3; OUT=folder of the outputs)

Each figure is the best of RUNS runs taken in turns with the others, so that
all meet the same load: wall seconds and processor seconds (user + system of
the program and its workers). The load average is shown before and after;
compare the ratios of one run, not figures of different runs.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release")
here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
queldo = os.path.join(build, "shell", "queldo")
abfgen = os.path.join(build, "tools", "abfgen", "abfgen")
runs = int(os.environ.get("RUNS", "3"))
work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "queldo-collection-bench")
out_root = os.environ.get("OUT", work)
processors = len(os.sched_getaffinity(0))


def generate():
    """The jobs bench's 200 recordings and 1,000 tiny ones, made once."""
    big = os.path.join(work, "big")
    tiny = os.path.join(work, "tiny")
    os.makedirs(big, exist_ok=True)
    os.makedirs(tiny, exist_ok=True)
    for i in range(1, 201):
        path = os.path.join(big, "rec%03d.abf" % i)
        if os.path.exists(path):
            continue
        mb = str(4 + i % 5)
        kind = [
            ["--mode", "3", "--channels", "0", "--samples", "100000"],
            ["--mode", "5", "--channels", "0,1", "--units", "mV,pA", "--samples", "20000",
             "--epoch", "1:100:20:8000:0"],
            ["--mode", "5", "--channels", "0,1,2,3", "--units", "mV,mV,mV,mV", "--samples", "10000"],
            ["--kind", "2", "--channels", "0", "--samples", "50000"],
        ][i % 4]
        subprocess.run([abfgen] + kind + ["--size-mb", mb, "--seed", str(i), path],
                       check=True, stdout=subprocess.DEVNULL)
    for i in range(1, 1001):
        path = os.path.join(tiny, "t%04d.abf" % i)
        if not os.path.exists(path):
            subprocess.run([abfgen, "--seed", str(i), "--sweeps", "3", "--samples", "9000", path],
                           check=True, stdout=subprocess.DEVNULL)
    real = sorted(os.path.join(here, "tests", "data", "abf", f)
                  for f in os.listdir(os.path.join(here, "tests", "data", "abf")) if f.endswith(".abf"))
    return real + [big], [tiny]


def run_once(args, inputs, cache):
    """Wall and processor seconds of one run (its status is not checked: the
    set holds recordings the analysis refuses)."""
    out = os.path.join(out_root, "queldo-collection-bench-out")
    shutil.rmtree(out, ignore_errors=True)
    env = dict(os.environ, XDG_CONFIG_HOME=work, XDG_CACHE_HOME=cache)
    command = [queldo, "--batch", "--quiet", "--params", os.path.join(work, "p.qld"), "--out", out,
               "--table", os.path.join(out, "tables")] + args + ["--"] + inputs
    start = time.monotonic()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime


def main():
    collection, tiny = generate()
    with open(os.path.join(work, "p.qld"), "w") as f:
        f.write("[Parameters]\nRaw Data Output (U)=1\nDo Frequencies=1\n")
    warm = os.path.join(work, "cache-warm")
    cold = os.path.join(work, "cache-cold")
    jobs = sorted({1, 2, 4, processors})
    rows = []   # (label, args, inputs, cache)
    for n in jobs:
        rows.append(("--jobs %d, record on (digests cached)" % n, ["--jobs", str(n)], collection, warm))
        rows.append(("--jobs %d, record on, first run" % n, ["--jobs", str(n)], collection, cold))
        rows.append(("--jobs %d --no-record" % n, ["--jobs", str(n), "--no-record"], collection, warm))
    for n in sorted({1, processors}):
        rows.append(("1,000 tiny, --jobs %d, record on" % n, ["--jobs", str(n)], tiny, warm))
        rows.append(("1,000 tiny, --jobs %d --no-record" % n, ["--jobs", str(n), "--no-record"], tiny, warm))
    for inputs in (collection, tiny):
        for path in inputs:
            if os.path.isfile(path):
                open(path, "rb").read()
    run_once(["--jobs", str(processors)], collection, warm)   # the cache filled, the page cache hot
    run_once(["--jobs", str(processors)], tiny, warm)
    best = {}
    print("processors: %d, runs: %d, outputs in %s" % (processors, runs, out_root))
    print("load before: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    for _ in range(runs):
        for label, args, inputs, cache in rows:
            if cache == cold:
                shutil.rmtree(cold, ignore_errors=True)
            wall, cpu = run_once(args, inputs, cache)
            old = best.get(label)
            best[label] = (min(wall, old[0]), min(cpu, old[1])) if old else (wall, cpu)
    print("load after:  %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    one_cpu = best["--jobs 1 --no-record"][1]
    one_record_cpu = best["--jobs 1, record on (digests cached)"][1]
    print("%-44s %8s %8s %10s %10s" % ("run", "wall_s", "cpu_s", "cpu/1job", "wall*N/cpu1"))
    for label, args, inputs, cache in rows:
        wall, cpu = best[label]
        n = int(args[1])
        base = one_record_cpu if "record on" in label and inputs is collection else one_cpu
        if inputs is tiny:
            base = best["1,000 tiny, --jobs 1" + (" --no-record" if "--no-record" in label else ", record on")][1]
        print("%-44s %8.3f %8.3f %10.2f %10.2f" % (label, wall, cpu, cpu / base, wall * n / base))
    for n in jobs:
        plain_wall, plain_cpu = best["--jobs %d --no-record" % n]
        again_wall, again_cpu = best["--jobs %d, record on (digests cached)" % n]
        print("--jobs %d: re-run with the record / --no-record: wall %.3f, cpu %.3f; first run / --no-record: %.3f"
              % (n, again_wall / plain_wall, again_cpu / plain_cpu,
                 best["--jobs %d, record on, first run" % n][0] / plain_wall))
    for suffix in (", record on", " --no-record"):
        print("1,000 tiny%s: cpu of --jobs %d / --jobs 1: %.3f"
              % (suffix, processors, best["1,000 tiny, --jobs %d%s" % (processors, suffix)][1]
                 / best["1,000 tiny, --jobs 1%s" % suffix][1]))


main()
