"""The plot window from the keyboard alone: Shift+F10 and the menu key open its
popup menu (Escape closes the menu), and Escape closes the window, after which
the run goes on to its end.
    x_keyboard.py <queldo> <abfgen> <work folder>"""
import os
import sys

from plot_fixture import SETTINGS, step_recording
from xsession import Session, fail


def main():
    program, abfgen, work = sys.argv[1:4]
    s = Session(work)
    try:
        data = os.path.join(work, 'data', 'cell.abf')
        step_recording(abfgen, data)
        s.settings(SETTINGS)
        s.start(program, [data])
        plot = s.window('cell\\.abf$', 20)
        if not plot:
            fail('no plot window: %s' % s.errors())
        shown = lambda: len(s.run(['xdotool', 'search', '--onlyvisible', '--classname', 'queldo']).split())
        alone = shown()
        for keys in (('shift+F10',), ('Menu',)):
            s.key(plot, *keys)
            if not s.wait_for(lambda: shown() > alone, 5):
                fail('%s opened no menu' % keys[0])
            s.key(plot, 'Escape')
            if not s.wait_for(lambda: shown() == alone, 5):
                fail('Escape did not close the menu opened by %s' % keys[0])
            if not s.windows('cell\\.abf$'):
                fail('the plot window closed by itself after %s (its timer should have stopped)' % keys[0])
        s.wait_for(lambda: False, 5.5)   # past the auto-close time
        if not s.windows('cell\\.abf$'):
            fail('the plot window closed by its timer although the menu had been opened')
        s.key(plot, 'Escape')
        if not s.gone('cell\\.abf$', 5):
            fail('Escape did not close the plot window')
        s.end_at_goodbye()   # the run went on after the plot window closed
        print('passed')
    finally:
        s.close()


main()
