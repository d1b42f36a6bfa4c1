#!/usr/bin/env python3
"""The tidy tables of a batch run (--table) loaded with the csv module and
checked against the U, V and B outputs of the same run: the real recordings of
the test data and generated ones (episodic with current steps, two channels,
gap-free, the older episodic kind, ABF 2), once with latencies from the
counting onset and once from epoch B.

usage: tables_check.py QUELDO ABFGEN DATA_DIR
"""
import csv
import glob
import math
import os
import struct
import subprocess
import sys
import tempfile

SPIKE_COLUMNS = ["file", "sweep", "channel", "channel_name", "spike", "latency_ms", "time_s",
                 "amplitude", "amplitude_unit", "stimulus", "isi_ms"]
SWEEP_COLUMNS = ["file", "sweep", "channel", "channel_name", "start_s", "stimulus", "count",
                 "first_latency_ms", "last_latency_ms", "initial_freq_hz",
                 "chosen_interval_freq_hz", "final_freq_hz", "last_burst_ms", "channel_unit",
                 "stimulus_epoch", "stimulus_first_ms", "stimulus_last_ms", "stimulus_unit",
                 "rejected_too_long", "rejected_outside_window", "rejected_not_rearmed",
                 "rejected_open_at_end"]

EPOCHS = ["--epoch", "1:0:0:1000:0", "--epoch", "1:100:50:7000:0", "--epoch", "1:0:0:1500:0",
          "--inter-sweep-ms", "2000", "--sweeps", "6", "--samples", "10000"]
GENERATED = {
    "steps.abf": EPOCHS + ["--seed", "11"],
    "pair.abf": EPOCHS + ["--channels", "0,2", "--units", "mV,mV", "--names", "Vm left,Vm right",
                          "--seed", "13"],
    "gapfree.abf": ["--mode", "3", "--samples", "20000", "--sweeps", "4", "--current", "170",
                    "--seed", "12"],
    "older.dat": ["--kind", "3"] + EPOCHS + ["--seed", "16"],
    "steps2.abf": ["--format", "2"] + EPOCHS + ["--seed", "17"],
}

COMMON = ["rawDataOutput=1", "exportAmplitudes=1", "summaryOutput=1", "episodeTimes=1",
          "stimuliOutput=1", "lastSpikeInSummary=1", "lastBurstInSummary=1", "spikesPerBurst=3",
          "burstWindowMs=150", "channelOutputs=0", "newOutputNameFormat=1", "lastChannel=15"]
RUNS = {
    "onset": COMMON + ["countOnsetMs=100"],
    "epoch": COMMON + ["stimulusEpoch=B", "countOnsetMs=0", "gapFreeFrameLength=8192"],
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        if len(failures) > 50:
            report_and_exit()


def report_and_exit():
    for f in failures[:50]:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


def f32(x):
    """x rounded to single precision, as the analysis holds it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def fixed(text, decimals):
    """A single-precision cell as the outputs print it ("%.<d>f")."""
    return "%.*f" % (decimals, f32(float(text)))


def load_table(path, columns):
    raw = open(path, "rb").read()
    check(b"\r" not in raw, path + ": a carriage return")
    check(raw.endswith(b"\n"), path + ": the last line has no end")
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    check(rows and rows[0] == columns, path + ": header " + repr(rows[:1]))
    for row in rows[1:]:
        check(len(row) == len(columns), path + ": row of %d cells: %r" % (len(row), row))
    return [dict(zip(columns, row)) for row in rows[1:]]


def output_lines(path, separator):
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    return [line.split(separator) for line in lines[3:] if line]


def instant(latencies, j):
    return f32(1000.0 / f32(latencies[j] - latencies[j - 1]))


def check_file(name, data, out, sweeps, spikes, run, interval_to_measure=5):
    base = os.path.splitext(os.path.basename(data))[0]
    u_rows = output_lines(os.path.join(out, base + "U.prn"), ",")
    v_rows = output_lines(os.path.join(out, base + "V.prn"), "\t")
    mine = [r for r in sweeps if r["file"] == data]
    check(mine, name + ": no sweep rows")
    by_sweep = {}
    for r in mine:
        by_sweep.setdefault(int(r["sweep"]), []).append(r)
    check(sorted(by_sweep) == [int(u[0]) for u in u_rows], name + ": sweeps differ from U")
    spike_rows = {}
    for s in spikes:
        if s["file"] == data:
            spike_rows.setdefault((int(s["sweep"]), int(s["channel"])), []).append(s)
    times_ms = []
    for u, v in zip(u_rows, v_rows):
        sweep = int(u[0])
        where = "%s sweep %d" % (name, sweep)
        channels = by_sweep.get(sweep, [])
        counts = [int(r["count"]) for r in channels]
        n = len(channels)
        check(u[1:1 + n] == [str(c) for c in counts], where + ": U counts %r" % u[1:1 + n])
        # V: sweep, start, stimulus, count texts, last spikes, last bursts.
        first = channels[0]
        check(v[1] == "%.2f" % float(first["start_s"]), where + ": start %s / %s" % (v[1], first["start_s"]))
        check(v[2] == fixed(first["stimulus"], 0), where + ": stimulus %s / %s" % (v[2], first["stimulus"]))
        check(v[3:3 + n] == [str(c) if c else "" for c in counts], where + ": V counts")
        at = 1 + n
        for k, r in enumerate(channels):
            c = counts[k]
            rows = spike_rows.get((sweep, int(r["channel"])), [])
            check(len(rows) == c, where + ": %d spike rows for count %d" % (len(rows), c))
            latencies = [f32(float(s["latency_ms"])) for s in rows]
            check(u[at:at + c] == [fixed(s["latency_ms"], 2) for s in rows], where + ": U latencies")
            check(u[at + c:at + 2 * c] == [fixed(s["amplitude"], 1) for s in rows], where + ": U amplitudes")
            at += 2 * c
            check([s["spike"] for s in rows] == [str(i + 1) for i in range(c)], where + ": spike numbers")
            isi = [s["isi_ms"] for s in rows]
            check(isi[:1] in ([], [""]) and all(f32(float(cell)) == f32(latencies[i + 1] - latencies[i])
                                                 for i, cell in enumerate(isi[1:])),
                  where + ": isi_ms %r" % isi[:5])
            check(all(s["amplitude_unit"] == r["channel_unit"] for s in rows), where + ": units")
            if run == "epoch" and r["stimulus_epoch"]:
                check(r["stimulus_epoch"] == "B", where + ": epoch %r" % r["stimulus_epoch"])
                first = float(r["stimulus_first_ms"])
                for s in rows:
                    want = float(r["start_s"]) + (first + f32(float(s["latency_ms"]))) / 1000
                    check(abs(float(s["time_s"]) - want) <= 1e-9 * max(1, abs(want)),
                          where + ": time_s against the epoch's first time")
            for s in rows:
                check(s["stimulus"] == r["stimulus"] and s["channel_name"] == r["channel_name"],
                      where + ": spike row differs from its sweep row")
                t = float(s["time_s"])
                times_ms.append(t * 1000)
                if run == "onset":
                    want = float(r["start_s"]) + (100 + f32(float(s["latency_ms"]))) / 1000
                    check(abs(t - want) <= 1e-9 * max(1, abs(want)), where + ": time_s %r, not %r" % (t, want))
            last = fixed(r["last_latency_ms"], 1) if c else "0.0"
            check(v[3 + n + k] == last, where + ": last spike %s / %s" % (v[3 + n + k], last))
            burst = fixed(r["last_burst_ms"], 1) if r["last_burst_ms"] else "0.0"
            check(v[3 + 2 * n + k] == burst, where + ": last burst %s / %s" % (v[3 + 2 * n + k], burst))
            expected = [
                latencies[0] if c else None,
                latencies[-1] if c else None,
                instant(latencies, 1) if c >= 2 else None,
                instant(latencies, interval_to_measure) if c > interval_to_measure else None,
                instant(latencies, c - 1) if c >= 2 else None,
            ]
            cells = [r["first_latency_ms"], r["last_latency_ms"], r["initial_freq_hz"],
                     r["chosen_interval_freq_hz"], r["final_freq_hz"]]
            for cell, value in zip(cells, expected):
                check((cell == "") == (value is None) and (value is None or f32(float(cell)) == value),
                      where + ": %r for %r" % (cells, expected))
    b_path = os.path.join(out, base + "B.prn")
    if os.path.exists(b_path) and len(by_sweep[min(by_sweep)]) == 1:
        with open(b_path, "rb") as f:
            b_times = [float(x) for x in f.read().decode("latin-1").split("\r\n")[1:] if x]
        check(len(b_times) == len(times_ms), name + ": B holds %d times, the table %d" % (len(b_times), len(times_ms)))
        # One channel: B's times are the table's, rounded to hundredths.
        for b, t in zip(b_times, times_ms):
            check(abs(b - t) <= 0.0051, name + ": B time %.2f, table %.4f ms" % (b, t))


def main():
    queldo, abfgen, data_dir = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="queldo-tables-")
    os.environ["XDG_CONFIG_HOME"] = scratch
    files = sorted(glob.glob(os.path.join(data_dir, "*.abf")))
    for name, options in GENERATED.items():
        path = os.path.join(scratch, name)
        subprocess.run([abfgen] + options + [path], check=True, stdout=subprocess.DEVNULL)
        files.append(path)
    for run, sets in RUNS.items():
        out = os.path.join(scratch, run)
        command = [queldo, "--batch", "--quiet", "--out", out, "--table", out]
        for s in sets:
            command += ["--set", s]
        done = subprocess.run(command + files, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(done.returncode in (0, 1), run + ": exit status %d: %s" % (done.returncode, done.stderr))
        sweeps = load_table(os.path.join(out, "sweeps.csv"), SWEEP_COLUMNS)
        spikes = load_table(os.path.join(out, "spikes.csv"), SPIKE_COLUMNS)
        check(sum(1 for s in spikes) > 100, run + ": too few spikes to show anything")
        analysed = [f for f in files
                    if os.path.exists(os.path.join(out, os.path.splitext(os.path.basename(f))[0] + "V.prn"))]
        check(len(analysed) >= 10, run + ": only %d files analysed" % len(analysed))
        check(sorted(set(r["file"] for r in sweeps)) == sorted(analysed), run + ": files in the table")
        # The files' rows in the order of the command line.
        order = [r["file"] for r in sweeps]
        check(order == sorted(order, key=files.index), run + ": rows out of command-line order")
        for data in analysed:
            check_file(run + " " + os.path.basename(data), data, out, sweeps, spikes, run)
    subprocess.run(["rm", "-rf", scratch])
    report_and_exit()


if __name__ == "__main__":
    main()
