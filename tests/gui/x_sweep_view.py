"""The sweep view on a real screen: a recording opened through the file dialog
with real key presses fills the main window with its first sweep; Page Down
shows another picture, Page Up the first one again.
    x_sweep_view.py <queldo> <recording> <work folder>"""
import os
import shutil
import sys

from xsession import Session, fail


def main():
    program, recording, work = sys.argv[1:4]
    s = Session(work)
    try:
        shutil.copy(recording, os.path.join(work, 'data', 'a.abf'))
        s.settings('[General]\nMainWindow=O\nData Directory=%s\n' % os.path.join(work, 'data'))
        s.start(program)
        main_window = s.open_data_file(os.path.join(work, 'data', 'a.abf'))
        # 1000 x 700 asked for; a window manager may keep the frame on the screen.
        if s.wait_for(lambda: s.geometry(main_window)[2] > 900 and s.geometry(main_window)[3] > 600, 5) is None:
            fail('the window did not grow to show the sweeps: %s' % (s.geometry(main_window),))

        def shot():
            capture = s.capture(main_window)
            if capture is None:
                fail('cannot capture the main window')
            return capture

        s.wait_for(lambda: False, 1)
        first = shot()
        # The trace of the sweep: blue pixels along the middle of the window.
        blue = [y for y in range(100, first.height - 100)
                if first.pixel(first.width // 2, y)[2] > 150 and first.pixel(first.width // 2, y)[0] < 100]
        if not blue:
            fail('the main window shows no trace')
        # The screen follows within a few seconds, however busy the machine is.
        s.key(main_window, 'Next')
        if not s.wait_for(lambda: shot().rows != first.rows, 5):
            fail('Page Down did not redraw the view')
        s.key(main_window, 'Prior')
        if not s.wait_for(lambda: shot().rows == first.rows, 5):
            fail('Page Up did not bring the first sweep back')
        print('passed')
    finally:
        s.close()


main()
