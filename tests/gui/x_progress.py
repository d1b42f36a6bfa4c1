"""The progress window reaches the screen while the analysis runs: two captures
of the window taken from outside the program, during a long analysis of the
second of two files named on the command line, show a bar whose green part has
grown and a status line that has changed (the current file's sweeps).
    x_progress.py <queldo-desktop> <abfgen> <work folder>"""
import os
import subprocess
import sys

from xsession import Session, fail

GREEN = (0, 255, 0)


def green_width(capture):
    """The longest run of the bar's green in one row of the capture."""
    best = 0
    for y in range(capture.height):
        run = 0
        for x in range(capture.width):
            run = run + 1 if capture.pixel(x, y) == GREEN else 0
            best = max(best, run)
    return best


def bar_top(capture):
    for y in range(capture.height):
        if any(capture.pixel(x, y) == GREEN for x in range(capture.width)):
            return y
    return capture.height


def status_line(capture, top):
    """The dark pixels of the text lines above the bar (heading and status)."""
    return frozenset((x, y) for y in range(top) for x in range(capture.width) if sum(capture.pixel(x, y)) < 200)


def main():
    program, abfgen, work = sys.argv[1:4]
    s = Session(work)
    data = os.path.join(work, 'data')
    small, big = os.path.join(data, 'small.abf'), os.path.join(data, 'big.abf')
    try:
        subprocess.run([abfgen, '--sweeps', '3', small], check=True, capture_output=True)
        # Many short sweeps: about a second of analysis from a small file.
        subprocess.run([abfgen, '--sweeps', '100000', '--samples', '200', big], check=True, capture_output=True)
        s.settings('[General]\nMainWindow=O\nStatusBoxOn=0\n')
        s.start(program, [small, big])
        samples = []   # (green width, text pixels) of each capture of the progress window
        while s.program.poll() is None and not s.windows('^endingnow$'):
            progress = s.windows('^Progress$')
            capture = s.capture(progress[-1]) if progress else None
            if capture:
                width = green_width(capture)
                if width:
                    samples.append((width, status_line(capture, bar_top(capture))))
                    s.save_png(capture, os.path.join(work, 'progress-%d.png' % len(samples)))
        grown = [(a, b) for a, b in zip(samples, samples[1:]) if 0 < a[0] < b[0]]
        if not grown:
            fail('no two captures of the progress window with a growing bar: widths %s'
                 % [w for w, _ in samples])
        first, second = grown[-1]
        if not first[1] or not second[1]:
            fail('the progress window shows no text')
        if first[1] == second[1]:
            fail('the status line did not change between two captures')
        s.end_at_goodbye(60)
        print('passed: bar widths %s' % [w for w, _ in samples])
    finally:
        s.close()
        for path in (small, big):
            if os.path.exists(path):
                os.remove(path)


main()
