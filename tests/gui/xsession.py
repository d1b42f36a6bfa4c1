"""A virtual X server with a window manager for the tests that must see what a
user sees: it starts the server (on a free display), the window manager when one
is installed, and the program; it waits for windows by polling, presses keys and
clicks through xdotool, and captures windows with xwd. QUELDO_X_DISPLAY (a
number) asks for that display instead of the first free one.

A test script exits 77 with the reason when the server or a tool is missing."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwd_image  # noqa: E402


def skip(reason):
    print('skipped: ' + reason)
    sys.exit(77)


def fail(reason):
    print('FAILED: ' + reason)
    sys.exit(1)


class Session:
    def __init__(self, work, tools=('Xvfb', 'xdotool', 'xwd'), screen='1024x768x24'):
        for tool in tools:
            if not shutil.which(tool):
                skip(tool + ' is not installed')
        self.work = work
        shutil.rmtree(work, ignore_errors=True)
        for sub in ('cfg', 'run', 'data'):
            os.makedirs(os.path.join(work, sub))
        os.chmod(os.path.join(work, 'run'), 0o700)
        self.processes = []
        self.program = None
        read, write = os.pipe()
        log = open(os.path.join(work, 'xvfb.log'), 'w')
        chosen = os.environ.get('QUELDO_X_DISPLAY', '').lstrip(':')
        display = [':' + chosen] if chosen.isdigit() else []
        server = subprocess.Popen(['Xvfb'] + display + ['-displayfd', str(write), '-screen', '0', screen,
                                                        '-nolisten', 'tcp'], pass_fds=(write,), stdout=log, stderr=log)
        os.close(write)
        self.processes.append(server)
        number = b''
        deadline = time.time() + 10
        while time.time() < deadline and not number.endswith(b'\n'):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.close()
            skip('the virtual X server did not start: ' + open(os.path.join(work, 'xvfb.log')).read())
        self.display = ':' + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, HOME=work, XDG_CONFIG_HOME=os.path.join(work, 'cfg'),
                        XDG_RUNTIME_DIR=os.path.join(work, 'run'), QT_QPA_PLATFORM='xcb')
        self.env.pop('WAYLAND_DISPLAY', None)
        if shutil.which('openbox'):
            self.start_helper(['openbox'])
            self.wait_for(lambda: self.run(['xprop', '-root', '_NET_SUPPORTING_WM_CHECK']).find('window id') >= 0
                          if shutil.which('xprop') else True, 5)

    def settings(self, text):
        with open(os.path.join(self.work, 'cfg', 'QUELDO.ini'), 'w', newline='') as f:
            f.write(text.replace('\n', '\r\n'))

    def start_helper(self, command):
        log = open(os.path.join(self.work, os.path.basename(command[0]) + '.log'), 'w')
        p = subprocess.Popen(command, env=self.env, stdout=log, stderr=log)
        self.processes.append(p)
        return p

    def start(self, program, args=()):
        self.out = open(os.path.join(self.work, 'out'), 'w')
        self.err_path = os.path.join(self.work, 'err')
        self.program = subprocess.Popen([program] + list(args), env=self.env, stdout=self.out,
                                        stderr=open(self.err_path, 'w'), cwd=os.path.join(self.work, 'data'))
        return self.program

    def errors(self):
        return open(self.err_path).read()

    def open_data_file(self, path):
        """Ctrl+O in the untitled main window, the whole path typed into the file
        dialog's name field once the dialog has the focus, Return: the main
        window once its title names the file (fails otherwise)."""
        main = self.window(r'^QUELDO - \(untitled\)$')
        if not main:
            fail('no main window: %s' % self.errors())
        self.key(main, 'ctrl+o')
        dialogs = self.wait_for(lambda: [w for w in self.windows('.') if w != main], 15)
        if not dialogs:
            fail('Ctrl+O showed no file dialog')
        self.wait_for(lambda: False, 1)
        self.run(['xdotool', 'windowactivate', '--sync', dialogs[-1]])
        self.run(['xdotool', 'type', '--delay', '20', path])
        self.run(['xdotool', 'key', 'Return'])
        name = os.path.basename(path)
        if not self.window('^QUELDO - %s$' % name.replace('.', '\\.'), 20):
            fail('the file dialog did not choose %s: %s' % (
                name, [self.run(['xdotool', 'getwindowname', w]).strip() for w in self.windows('.')]))
        return main

    def run(self, command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True).stdout

    def wait_for(self, condition, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        return None

    def windows(self, name):
        """Visible windows whose name matches the pattern (ids, oldest first)."""
        return [w for w in self.run(['xdotool', 'search', '--onlyvisible', '--name', name]).split() if w]

    def window(self, name, seconds=15):
        found = self.wait_for(lambda: self.windows(name), seconds)
        return found[-1] if found else None

    def gone(self, name, seconds=10):
        return self.wait_for(lambda: not self.windows(name), seconds) is not None

    def key(self, window, *keys):
        subprocess.run(['xdotool', 'windowactivate', '--sync', window], env=self.env, capture_output=True)
        subprocess.run(['xdotool', 'key', '--clearmodifiers'] + list(keys), env=self.env, capture_output=True)

    def click(self, window, x, y, button=1):
        subprocess.run(['xdotool', 'mousemove', '--window', window, str(x), str(y), 'click', str(button)],
                       env=self.env, capture_output=True)

    def geometry(self, window):
        """Left, top (on the screen), width and height of the window's client area."""
        info = self.run(['xwininfo', '-id', window])
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(':')
            values[key] = value.strip()
        number = lambda key: int(values.get(key, '0') or 0)
        return number('Absolute upper-left X'), number('Absolute upper-left Y'), number('Width'), number('Height')

    def screen(self, windows=()):
        """The whole screen, with the program's windows that the window manager
        does not frame (menus, dialogs without a caption) laid over it in their
        stacking order: the server's picture of the root window shows them black."""
        shot = self.capture()
        for window in windows:   # framed ones whose frame shows them black too
            part = self.capture(window, path=os.path.join(self.work, 'window.xwd'))
            x, y, _, _ = self.geometry(window)
            if part and shot:
                shot.paste(part, x, y)
        tree = self.run(['xwininfo', '-root', '-children'])
        for line in tree.splitlines():
            fields = line.split()
            if not fields or not fields[0].startswith('0x') or '"queldo"' not in line:
                continue
            window = fields[0]
            info = self.run(['xwininfo', '-id', window])
            if 'IsViewable' in info:
                part = self.capture(window, path=os.path.join(self.work, 'popup.xwd'))
                x, y, _, _ = self.geometry(window)
                if part and shot:
                    shot.paste(part, x, y)
        return shot

    def capture(self, window=None, path=None, frame=False):
        """The window's pixels as the X server has them (the whole screen without
        a window); with frame, the window manager's frame too."""
        target = path or os.path.join(self.work, 'capture.xwd')
        command = ['xwd', '-silent', '-out', target] + (['-id', window] if window else ['-root'])
        if frame:
            command.append('-frame')
        if subprocess.run(command, env=self.env, capture_output=True).returncode != 0:
            return None
        try:
            return xwd_image.read_xwd(target)
        except (ValueError, OSError):
            return None

    def save_png(self, capture, path):
        xwd_image.write_png(capture, path)

    def ended(self, seconds):
        try:
            self.program.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def end_at_goodbye(self, seconds=20, bye=None):
        """Answers the closing box ("endingnow") with Return and waits for the
        program to end with status 0; fails otherwise."""
        bye = bye or self.window('^endingnow$', seconds)
        if not bye:
            fail('no closing box: %s' % self.errors())
        self.key(bye, 'Return')
        if not self.ended(15):
            fail('the program did not end after the closing box')
        if self.program.returncode != 0:
            fail('exit status %d: %s' % (self.program.returncode, self.errors()))

    def close(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
