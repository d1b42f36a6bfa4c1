"""Takes the screenshots of docs/screenshots that must show the program on a
real X display (a virtual X server with a window manager), from real analyses:
    python3 scripts/screenshots_x.py BUILD_FOLDER OUT_FOLDER [STEP...]
(the steps are the functions named at the end; all of them by default)
progress-window-50.png  the progress window at about half of a long analysis
main-window-after-go.png  the main window's title after Go
box-long-caption.png    a box whose caption is longer than its text
dialog-page-1.png       the analysis dialog's Main page (2, 3, 4: its other pages)
plot-window.png         the f/I graph of a generated recording
plot-window-menu.png    the same with its popup menu opened by Shift+F10
main-window.png         the main window on the last sweep of the current-step
                        recording, reached by Page Down, with the default parameters
about-box.png           the About box (Alt+H, A)
preferences.png         the preferences dialog (Alt+P)
sweep-view.png          the same sweep with saved parameters that count every spike
sweep-view-channel-2.png  its second channel, chosen by Ctrl+Page Down
A display number in QUELDO_X_DISPLAY is used instead of the first free one."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'gui'))
from plot_fixture import SETTINGS, step_recording  # noqa: E402
from xsession import Session, fail  # noqa: E402
import xwd_image  # noqa: E402

build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
program = os.path.join(build, 'shell', 'queldo')
abfgen = os.path.join(build, 'tools', 'abfgen', 'abfgen')
work = tempfile.mkdtemp(prefix='queldo-shots-')
GREEN = (0, 255, 0)


def frame(s, window, name):
    """Saves the window with the window manager's frame and any menu open over it."""
    x, y, w, h = s.geometry(window)
    extents = s.run(['xprop', '-id', window, '_NET_FRAME_EXTENTS']).split('=')[-1]
    try:
        l, r, t, b = [int(v) for v in extents.split(',')]
    except ValueError:
        l = r = t = b = 0
    screen = s.screen([window])
    left, top = max(0, x - l), max(0, y - t)
    shot = screen.crop(left, top, min(w + l + r, screen.width - left), min(h + t + b, screen.height - top))
    xwd_image.write_png(shot, os.path.join(out, name))


sessions = []


def session(name, settings):
    s = Session(os.path.join(work, name), screen='1280x1024x24')
    sessions.append(s)
    s.settings(settings)
    return s


def progress():
    s = session('progress', '[General]\nMainWindow=O\nStatusBoxOn=0\n')
    big = os.path.join(s.work, 'data', 'recording.abf')
    subprocess.run([abfgen, '--sweeps', '300000', '--samples', '200', big], check=True, capture_output=True)
    s.start(program, [big])
    while s.program.poll() is None and not s.windows('^endingnow$'):
        found = s.windows('^Progress$')
        shot = s.capture(found[-1]) if found else None
        if not shot:
            continue
        row = shot.rows[[y for y in range(shot.height) if GREEN in
                         [shot.pixel(x, y) for x in range(shot.width)]][0]] if any(
            GREEN in [shot.pixel(x, y) for x in range(shot.width)] for y in range(shot.height)) else None
        if row is None:
            continue
        greens = sum(1 for x in range(shot.width) if tuple(row[3 * x:3 * x + 3]) == GREEN)
        if greens >= 0.4 * shot.width * 0.8:
            frame(s, found[-1], 'progress-window-50.png')
            break
    s.close()


def main_window_and_dialog():
    data = os.path.join(work, 'a.abf')
    step_recording(abfgen, data)
    s = session('main', SETTINGS)
    script = os.path.join(s.work, 'answers.txt')
    open(script, 'w').write('open %s\n' % data)
    s.env['QUELDO_SCRIPT'] = script
    s.env['QUELDO_SCRIPT_LOG'] = os.path.join(s.work, 'log.txt')
    s.start(program)
    main = s.window('^QUELDO - ')
    for _ in range(3):
        s.key(main, 'ctrl+o')
        if s.wait_for(lambda: s.windows('^QUELDO - a\\.abf$'), 5):
            break
    s.key(main, 'F10')
    # The f/I graph closes itself after five seconds; the title then holds the summary.
    if not s.wait_for(lambda: s.windows('a\\.abf->'), 20):
        fail('no title after Go')
    s.wait_for(lambda: False, 0.5)
    frame(s, main, 'main-window-after-go.png')
    s.key(main, 'alt+e')
    dialog = s.window('^Spike Detector$', 10)
    s.wait_for(lambda: False, 0.5)
    frame(s, dialog, 'dialog-page-1.png')
    # The other pages, each by a click on its tab.
    for page, tab_x in ((2, 105), (3, 192), (4, 280)):
        s.click(dialog, tab_x, 50)
        s.wait_for(lambda: False, 0.5)
        frame(s, dialog, 'dialog-page-%d.png' % page)
    s.close()


STEPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'data', 'abf',
                     'episodic_2ch_steps.abf')
COUNT_EVERY_SPIKE = ('[Parameters]\nSpike detection threshold (mV)=0\nDetection Hysteresis (mV)=-2\n'
                     'Max Spike Duration (ms)=5\nStimulus Epoch for counting:A,B,C,D,E,F,None=B\n')


def sweep_view(settings, name):
    s = session(name, '[General]\nMainWindow=O\nStatusBoxOn=0\nData Directory=%s\n' % os.path.join(
        work, name, 'data') + settings)
    data = os.path.join(s.work, 'data', 'episodic_2ch_steps.abf')
    shutil.copy(STEPS, data)
    s.start(program)
    main = s.open_data_file(data)
    # The window grows to show the sweeps (1000 x 700); Page Down to the last one.
    s.wait_for(lambda: s.geometry(main)[2] > 900 and s.geometry(main)[3] > 600, 5)
    for _ in range(9):
        s.key(main, 'Next')
    s.wait_for(lambda: False, 1)
    return s, main


def main_window_about_and_preferences():
    s, main = sweep_view('', 'view')
    frame(s, main, 'main-window.png')
    for keys, title, picture, close in ((('alt+h', 'a'), 'About Queldo', 'about-box.png', 'Return'),
                                        (('alt+p',), 'Spike Detector Preferences', 'preferences.png', 'Escape')):
        s.key(main, *keys)
        box = s.window('^%s$' % title, 10)
        if not box:
            fail('%s showed no %s' % ('+'.join(keys), title))
        s.wait_for(lambda: False, 0.5)
        frame(s, box, picture)
        s.key(box, close)
        if not s.gone('^%s$' % title):
            fail('%s did not close %s' % (close, title))
    s.close()


def sweep_view_counting_every_spike():
    s, main = sweep_view(COUNT_EVERY_SPIKE, 'counted')
    frame(s, main, 'sweep-view.png')
    s.key(main, 'ctrl+Next')
    s.wait_for(lambda: False, 1)
    frame(s, main, 'sweep-view-channel-2.png')
    s.close()


def long_caption_box():
    s = session('box', '[General]\nMainWindow=O\n')
    s.start(program, ['notes.txt'])
    box = s.window('This is not an ABF File!!')
    s.wait_for(lambda: False, 0.5)
    frame(s, box, 'box-long-caption.png')
    s.close()


def plot_windows():
    s = session('plot', SETTINGS)
    data = os.path.join(s.work, 'data', 'cell.abf')
    step_recording(abfgen, data)
    s.start(program, ['cell.abf'])   # from its folder: the graph's title is the name alone
    plot = s.window('cell\\.abf$', 20)
    s.wait_for(lambda: False, 0.8)
    frame(s, plot, 'plot-window.png')
    s.key(plot, 'shift+F10')
    s.wait_for(lambda: False, 0.8)
    frame(s, plot, 'plot-window-menu.png')
    s.close()


os.makedirs(out, exist_ok=True)
try:
    steps = (progress, main_window_and_dialog, long_caption_box, plot_windows,
             main_window_about_and_preferences, sweep_view_counting_every_spike)
    for step in steps:
        if len(sys.argv) <= 3 or step.__name__ in sys.argv[3:]:
            step()
finally:
    for s in sessions:   # also after a failure: no server is left running
        s.close()
    shutil.rmtree(work, ignore_errors=True)
print('written to', out)
