"""The sweep view on a real screen: a recording opened through the file dialog
with real key presses fills the main window with its first sweep; Page Down
shows another picture, Page Up the first one again. With QUELDO_SCREENSHOT_DIR
set, the last sweep's picture is saved there as sweep-view.png.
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
        main_window = s.window(r'^QUELDO - \(untitled\)$')
        if not main_window:
            fail('no main window: %s' % s.errors())
        s.key(main_window, 'ctrl+o')
        dialog = s.wait_for(lambda: [w for w in s.windows('.') if w != main_window and
                                     s.run(['xdotool', 'getwindowname', w]).strip() not in ('', 'QUELDO - (untitled)')], 10)
        if not dialog:
            fail('Ctrl+O showed no file dialog')
        s.wait_for(lambda: False, 0.5)
        s.run(['xdotool', 'type', '--delay', '20', 'a.abf'])
        s.run(['xdotool', 'key', 'Return'])
        main_window = s.window(r'^QUELDO - a\.abf$')
        if not main_window:
            fail('the file dialog did not choose a.abf')
        # 1000 x 700 asked for; a window manager may keep the frame on the screen.
        if s.wait_for(lambda: s.geometry(main_window)[2] > 900 and s.geometry(main_window)[3] > 600, 5) is None:
            fail('the window did not grow to show the sweeps: %s' % (s.geometry(main_window),))

        def shot():
            s.wait_for(lambda: False, 0.5)
            capture = s.capture(main_window)
            if capture is None:
                fail('cannot capture the main window')
            return capture

        first = shot()
        # The trace of the sweep: blue pixels along the middle of the window.
        blue = [y for y in range(100, first.height - 100)
                if first.pixel(first.width // 2, y)[2] > 150 and first.pixel(first.width // 2, y)[0] < 100]
        if not blue:
            fail('the main window shows no trace')
        s.key(main_window, 'Next')
        second = shot()
        if second.rows == first.rows:
            fail('Page Down did not redraw the view')
        s.key(main_window, 'Prior')
        if shot().rows != first.rows:
            fail('Page Up did not bring the first sweep back')
        for _ in range(9):
            s.key(main_window, 'Next')
        last = shot()
        shots = os.environ.get('QUELDO_SCREENSHOT_DIR')
        if shots:
            s.save_png(last, os.path.join(shots, 'sweep-view.png'))
        print('passed')
    finally:
        s.close()


main()
