"""While a plot window waits (a right click stopped its timer), the file's new
outputs exist only under temporary names. SIGTERM, SIGINT and SIGHUP, and the
X server going away, end the program without leaving any of them behind.
    x_stops.py <queldo> <abfgen> <work folder>"""
import os
import signal
import sys

from plot_fixture import SETTINGS, staged, step_recording
from xsession import Session, fail


def show_graph_and_wait(s, abfgen):
    data = os.path.join(s.work, 'data')
    step_recording(abfgen, os.path.join(data, 'cell.abf'))
    s.settings(SETTINGS)
    s.start(program, [os.path.join(data, 'cell.abf')])
    plot = s.window('cell\\.abf$', 20)
    if not plot:
        fail('no plot window: %s' % s.errors())
    s.click(plot, 400, 250, 3)
    if not s.wait_for(lambda: staged(data), 5):
        fail('no staged outputs while the plot window waits')
    return data


program, abfgen, work = sys.argv[1:4]
for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, 'the X server'):
    s = Session(os.path.join(work, str(stop)))
    try:
        data = show_graph_and_wait(s, abfgen)
        if stop == 'the X server':
            s.processes[0].terminate()
            s.processes[0].wait()
        else:
            s.program.send_signal(stop)
        if not s.ended(10):
            fail('%s did not end the program' % stop)
        left = staged(data)
        if left:
            fail('%s left %s' % (stop, left))
    finally:
        s.close()
print('passed')
