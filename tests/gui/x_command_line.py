"""Mode N with a data file on the command line: the file is analysed, the
closing box comes alone (no file dialog with it), and Return on it ends the
program with the settings saved.
    x_command_line.py <queldo> <abfgen> <work folder>"""
import os
import subprocess
import sys

from xsession import Session, fail


def main():
    program, abfgen, work = sys.argv[1:4]
    s = Session(work)
    try:
        data = os.path.join(work, 'data', 'a.abf')
        subprocess.run([abfgen, '--sweeps', '3', data], check=True, capture_output=True)
        s.settings('[General]\nMainWindow=N\nStatusBoxOn=0\n')
        s.start(program, [data])
        bye = s.window('^endingnow$', 20)
        if not bye:
            fail('no closing box after the analysis: %s' % s.errors())
        if not [f for f in os.listdir(os.path.join(work, 'data')) if f.endswith('.prn')]:
            fail('the file was not analysed')
        # Anything the program shows with the box would come within this time.
        s.wait_for(lambda: False, 1)
        others = [w for w in s.windows('.') if w != bye and s.run(['xdotool', 'getwindowname', w]).strip()
                  not in ('', 'endingnow')]
        if others:
            fail('windows beside the closing box: %s' % [s.run(['xdotool', 'getwindowname', w]).strip()
                                                          for w in others])
        s.end_at_goodbye(bye=bye)
        settings = open(os.path.join(work, 'cfg', 'QUELDO.ini'), newline='').read()
        if 'Data Directory=' not in settings:
            fail('the settings were not saved')
        print('passed')
    finally:
        s.close()


main()
