"""The clipboard outlives the program where a clipboard manager runs: a
command-line run puts the result text on the clipboard, and after the program
has ended the manager still pastes it.
    x_clipboard.py <queldo> <abfgen> <work folder>"""
import os
import subprocess
import sys

from xsession import Session, fail, skip

# The test's clipboard manager needs the X library for the system's Python.
SYSTEM_PYTHON = '/usr/bin/python3'


def main():
    program, abfgen, work = sys.argv[1:4]
    if subprocess.run([SYSTEM_PYTHON, '-c', 'import Xlib'], capture_output=True).returncode != 0:
        skip('the X library for Python (python3-xlib) is not installed')
    s = Session(work, tools=('Xvfb', 'xdotool', 'xwd', 'xclip'))
    try:
        data = os.path.join(work, 'data', 'a.abf')
        subprocess.run([abfgen, '--sweeps', '3', data], check=True, capture_output=True)
        keeper = subprocess.Popen([SYSTEM_PYTHON, os.path.join(os.path.dirname(__file__), 'clipboard_keeper.py')],
                                  env=s.env, stdout=subprocess.PIPE, text=True)
        s.processes.append(keeper)
        if keeper.stdout.readline().strip() != 'ready':
            fail('the clipboard manager did not start')
        s.settings('[General]\nMainWindow=O\nStatusBoxOn=0\n')
        s.start(program, [data])
        s.end_at_goodbye()
        pasted = s.run(['timeout', '5', 'xclip', '-selection', 'clipboard', '-o'])
        if not pasted.startswith('Ouput File: ') or not pasted.rstrip().endswith('a.prn'):
            fail('after the program ended the clipboard holds %r' % pasted)
        print('passed')
    finally:
        s.close()


main()
