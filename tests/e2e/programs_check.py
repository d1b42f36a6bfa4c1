#!/usr/bin/env python3
"""The two programs: queldo, built without a window system, loads no desktop
library, runs batch command lines itself and hands the rest over to
queldo-desktop beside it (a batch run that draws graphs here); alone, it still
runs a batch and says why it cannot start the desktop program.

usage: programs_check.py QUELDO ABFGEN
"""
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


def main():
    queldo, abfgen = sys.argv[1], sys.argv[2]
    needed = run(["readelf", "-d", queldo]).stdout
    check("NEEDED" in needed, "readelf lists the libraries of " + queldo)
    check("Qt" not in needed, "queldo loads no desktop library:\n" + needed)

    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, XDG_CONFIG_HOME=work)
        data = os.path.join(work, "cell.abf")
        made = run([abfgen, "--epoch", "1:100:50:7000:0", "--sweeps", "4", "--samples", "10000", data])
        check(made.returncode == 0, "abfgen: " + made.stderr)
        graph = ["--batch", "--quiet", "--no-record", "--set", "doFrequencies=1", "--plot", "png",
                 "--out", os.path.join(work, "out"), data]
        plotted = run([queldo] + graph, env=env)
        check(plotted.returncode == 0, "a batch run with --plot: " + plotted.stderr)
        check(os.path.exists(os.path.join(work, "out", "cell-fI.png")),
              "the graph of a batch run with --plot is written")

        alone = os.path.join(work, "alone")
        os.mkdir(alone)
        shutil.copy(queldo, alone)
        lone = os.path.join(alone, os.path.basename(queldo))
        version = run([lone, "--version"], env=env)
        check(version.returncode == 0 and version.stdout.startswith("queldo "),
              "queldo alone answers --version: " + version.stdout + version.stderr)
        desktop = run([lone, data], env=env)
        check(desktop.returncode == 1, "queldo alone fails to start the desktop program")
        check("queldo: cannot start the desktop program " + os.path.join(alone, "queldo-desktop")
              in desktop.stderr, "the reason is given: " + desktop.stderr)

    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()
