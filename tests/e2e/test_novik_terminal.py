"""End-to-end tests of novik in a real terminal.

tmux runs novik in a pane of its own server: send-keys types, capture-pane
reads the screen, and the pane's shell shows what is left once novik ends.
The map comes from kippa extracting an archive that the test makes; the
tests skip when $KIPPA is missing or fails.
"""

import io
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
NOVIK = os.environ.get('NOVIK') or os.path.join(HERE, '..', '..', 'build', 'viewer', 'novik')
KIPPA = os.environ.get('KIPPA') or os.path.join(HERE, '..', '..', 'build', 'extractor', 'kippa')
WAIT = 10  # seconds for the screen to show what a test waits for

STATUS_TEXT = 'NOVAP: [Enter]Apply, [NumPad]Scroll [Ins]ReComd [Esc]Bye'
PAUSE = 'Press any key to continue...'
FILE_COUNT = 25


def status_line(command):
    return STATUS_TEXT + ' ' * 13 + '[%-8s]' % command


def make_archive(path):
    """docs/ and docs/file01.txt to docs/file25.txt, each file one line."""
    with tarfile.open(path, 'w', format=tarfile.USTAR_FORMAT) as archive:
        docs = tarfile.TarInfo('docs/')
        docs.type = tarfile.DIRTYPE
        docs.mode = 0o755
        archive.addfile(docs)
        for n in range(1, FILE_COUNT + 1):
            data = b'this is file %02d\n' % n
            member = tarfile.TarInfo('docs/file%02d.txt' % n)
            member.size = len(data)
            member.mode = 0o644
            archive.addfile(member, io.BytesIO(data))


def file_entries(map_path):
    """The (archive path, mapped path) pairs of the map's file lines."""
    with open(map_path, 'rb') as f:
        words = f.read().decode('latin-1').split()
    pairs = list(zip(words[0::2], words[1::2]))
    return [(name, path) for name, path in pairs if not name.endswith(('/', '\\'))]


def child_processes(parent):
    """The ids of the processes whose parent is `parent`, from /proc."""
    children = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold blanks: the fields after
        # it are state, then the parent's id.
        if int(stat[stat.rindex(')') + 2:].split()[1]) == parent:
            children.append(int(name))
    return children


def process_alive(pid):
    """False once `pid` has ended, also while it waits as a zombie."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(')') + 2] not in 'ZX'


class Pane:
    """One tmux server on a socket of its own, with one pane."""

    started = 0

    def __init__(self, scratch, width, height):
        # A socket of its own for every pane: a server that was just killed
        # may still hold the last one.
        Pane.started += 1
        self.socket = os.path.join(scratch, 'tmux%d.sock' % Pane.started)
        self.width = width
        self.height = height

    def tmux(self, *args):
        return subprocess.run(['tmux', '-S', self.socket, '-f', '/dev/null', *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                              timeout=WAIT).stdout.decode()

    def start(self, argv, cwd):
        self.tmux('new-session', '-d', '-s', 'novik', '-x', str(self.width),
                  '-y', str(self.height), '-c', cwd, *argv)
        self.tmux('set-option', '-g', 'window-size', 'manual')

    def stop(self):
        subprocess.run(['tmux', '-S', self.socket, 'kill-server'], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WAIT)

    def rows(self):
        """The screen as a list of rows, numbered from 1 (index 0 unused)."""
        text = self.tmux('capture-pane', '-p', '-t', 'novik')
        rows = text.split('\n')[:self.height]
        rows += [''] * (self.height - len(rows))
        return [None] + [row.rstrip() for row in rows]

    def cursor(self):
        """Column and row of the cursor, from 1."""
        x, y = self.tmux('display', '-p', '-t', 'novik', '#{cursor_x} #{cursor_y}').split()
        return int(x) + 1, int(y) + 1

    def keys(self, *keys):
        for key in keys:
            self.tmux('send-keys', '-t', 'novik', key)

    def type(self, text):
        self.tmux('send-keys', '-t', 'novik', '-l', text)

    def resize(self, width, height):
        self.width, self.height = width, height
        self.tmux('resize-window', '-t', 'novik', '-x', str(width), '-y', str(height))

    def pane_pid(self):
        return int(self.tmux('display', '-p', '-t', 'novik', '#{pane_pid}'))

    def wait_for(self, check, what):
        """Waits until check(rows) is true; fails with the screen if it never is."""
        deadline = time.monotonic() + WAIT
        while True:
            rows = self.rows()
            if check(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError('screen never showed %s:\n%s' % (what, '\n'.join(rows[1:])))
            time.sleep(0.05)


@unittest.skipUnless(shutil.which('tmux'), 'tmux is not installed')
class NovikTerminalTest(unittest.TestCase):
    def setUp(self):
        if not os.access(KIPPA, os.X_OK):
            self.skipTest('no kippa at %s to make the map' % KIPPA)
        scratch = tempfile.TemporaryDirectory(prefix='novik-term-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.tree = os.path.join(self.dir, 'tree')
        os.mkdir(self.tree)
        make_archive(os.path.join(self.dir, 'docs.tar'))
        made = subprocess.run([KIPPA, 'x', 'g', '../docs.map', 'f', '../docs.tar'], cwd=self.tree,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT,
                              start_new_session=True)
        self.map = os.path.join(self.dir, 'docs.map')
        if made.returncode != 0 or not os.path.exists(self.map):
            self.skipTest('kippa did not make the map: %r' % made.stderr)
        self.entries = file_entries(self.map)
        self.assertEqual(len(self.entries), FILE_COUNT)

    def start(self, command='cat', map_name='docs.map', width=80, height=25):
        """Runs novik in a fresh pane and waits for its first screen."""
        self.launch(command, map_name, width, height)
        status_row = min(height, 25)
        return self.pane.wait_for(lambda rows: rows[status_row].startswith('NOVAP:') and
                                  rows[1].strip(), 'the first screen')

    def launch(self, command='cat', map_name='docs.map', width=80, height=25,
               job_control=False):
        """Runs novik in a fresh pane, under a shell that shows, once novik
        has ended, its status and whether the terminal's modes are those it
        found. (tmux takes an argument that ends in ';' for its own command
        separator: no command here ends so.) Without job control the shell
        shares novik's process group, so it must outlive Ctrl-C; with it,
        novik leads a job of its own, as under an interactive shell."""
        if hasattr(self, 'pane'):
            self.pane.stop()  # the pane of the table's row before
        self.pane = Pane(self.dir, width, height)
        self.addCleanup(self.pane.stop)
        script = ('trap : INT; echo SHELL SCREEN; before=$(stty -g); '
                  '"$0" "$1" "$2" "$3"; status=$?; '
                  'if [ "$(stty -g)" = "$before" ]; then echo MODES KEPT; '
                  'else echo MODES CHANGED; fi; echo "STATUS $status"; exec sleep 600')
        if job_control:
            script = 'set -m; ' + script
        self.pane.start(['sh', '-c', script, NOVIK, os.path.join(self.dir, map_name),
                         self.tree, command], self.dir)

    def list_row(self, number):
        return '%5d %s' % (number, self.entries[number - 1][0])

    def detail_row(self, number):
        return self.tree + '\\' + self.entries[number - 1][1]

    def assert_shell_back(self, status):
        rows = self.pane.wait_for(lambda rows: any(r.startswith('STATUS') for r in rows[1:]),
                                  'the shell again')
        shown = [r for r in rows[1:] if r]
        self.assertEqual(shown[0], 'SHELL SCREEN', 'the screen from before novik is back')
        self.assertIn('MODES KEPT', shown)
        self.assertIn('STATUS %d' % status, shown)
        return shown

    def wait_for_process(self, cmdline):
        """Waits until a process below the pane runs `cmdline` (NUL-separated);
        its id."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            pending = [self.pane.pane_pid()]
            while pending:
                pid = pending.pop()
                try:
                    with open('/proc/%d/cmdline' % pid, 'rb') as f:
                        if f.read() == cmdline:
                            return pid
                except OSError:
                    pass
                pending += child_processes(pid)
            time.sleep(0.05)
        self.fail('no process ran %r' % cmdline)

    def test_browse_apply_recommand_and_leave(self):
        rows = self.start()
        self.assertEqual(rows[1], self.list_row(1))
        self.assertEqual(rows[20], self.list_row(20))
        self.assertEqual(rows[21], self.detail_row(1))
        self.assertEqual(rows[22], self.entries[0][0])
        self.assertEqual(rows[23], 'entry 1 of 25')
        self.assertEqual(rows[24], '')
        self.assertEqual(rows[25], status_line('cat'))
        self.assertEqual(self.pane.cursor(), (1, 1))

        # Down twice; PgDn shows the last page with the cursor 20 entries on.
        self.pane.keys('Down', 'Down')
        self.pane.wait_for(lambda rows: rows[21] == self.detail_row(3), 'entry 3')
        self.assertEqual(self.pane.cursor(), (1, 3))
        self.pane.keys('PageDown')
        rows = self.pane.wait_for(lambda rows: rows[21] == self.detail_row(23), 'entry 23')
        self.assertEqual(rows[1], self.list_row(6))
        self.assertEqual(self.pane.cursor(), (1, 18))
        # The keypad in application mode moves as the cursor keys do.
        self.pane.keys('KP8', 'End', 'Home', 'KP2')
        self.pane.wait_for(lambda rows: rows[21] == self.detail_row(2) and
                           rows[1] == self.list_row(1), 'entry 2 after KP8, End, Home, KP2')
        self.assertEqual(self.pane.cursor(), (1, 2))

        # Enter: the file's text under the pause, then the whole screen anew.
        self.pane.keys('Enter')
        rows = self.pane.wait_for(lambda rows: rows[25] == PAUSE, 'the pause')
        self.assertEqual(rows[1], 'this is file 02')
        self.assertEqual([r for r in rows[2:25] if r], [])
        self.pane.keys('x')
        rows = self.pane.wait_for(lambda rows: rows[1] == self.list_row(1), 'the list again')
        self.assertEqual(rows[25], status_line('cat'))
        self.assertEqual(self.pane.cursor(), (1, 2))

        # Ins: the prompt, editing, and the new command on the status line.
        self.pane.keys('IC')
        self.pane.wait_for(lambda rows: rows[25] == 'Enter DOS Commands while applying :',
                           'the prompt')
        self.pane.type('wc -cx')
        self.pane.keys('BSpace', 'Left')
        self.pane.wait_for(lambda rows: rows[25].endswith(':wc -'), 'the edited input')
        self.pane.type('c')
        self.pane.keys('Enter')
        rows = self.pane.wait_for(lambda rows: rows[25] == status_line('wc -c'),
                                  'the new command')
        self.assertEqual(rows[1], self.list_row(1))
        self.pane.keys('Enter')
        rows = self.pane.wait_for(lambda rows: rows[25] == PAUSE, 'the pause')
        self.assertEqual(rows[1].split()[0], '16')
        self.pane.keys('Escape')  # ends the pause only
        self.pane.wait_for(lambda rows: rows[1] == self.list_row(1), 'the list again')

        self.pane.keys('Escape')
        self.assert_shell_back(0)

    def test_small_terminal_keeps_the_detail_and_status_rows(self):
        rows = self.start(height=24)
        self.assertEqual(rows[20], self.list_row(20))
        self.assertEqual(rows[21], self.detail_row(1))
        self.assertEqual(rows[22], self.entries[0][0])
        self.assertEqual(rows[23], 'entry 1 of 25')
        self.assertEqual(rows[24], status_line('cat'))

        # Twelve rows: nine list rows that follow the cursor.
        self.pane.resize(80, 12)
        rows = self.pane.wait_for(lambda rows: rows[12] == status_line('cat'), 'row 25 last')
        self.assertEqual(rows[1], self.list_row(1))
        self.assertEqual(rows[9], self.list_row(9))
        self.assertEqual(rows[10], self.detail_row(1))
        self.assertEqual(rows[11], self.entries[0][0])
        self.pane.keys('End')
        rows = self.pane.wait_for(lambda rows: rows[10] == self.detail_row(25), 'entry 25')
        self.assertEqual(rows[9], self.list_row(25))
        self.assertEqual(rows[1], self.list_row(17))
        self.assertEqual(self.pane.cursor(), (1, 9))

        # Back to 80x25: the whole screen is drawn again.
        self.pane.resize(80, 25)
        rows = self.pane.wait_for(lambda rows: rows[25] == status_line('cat'), 'full screen')
        self.assertEqual(rows[1], self.list_row(6))
        self.assertEqual(rows[20], self.list_row(25))
        self.assertEqual(rows[21], self.detail_row(25))
        self.assertEqual(self.pane.cursor(), (1, 20))

        # The pause stands on the last row of a small terminal too.
        self.pane.resize(80, 24)
        self.pane.wait_for(lambda rows: rows[24] == status_line('cat'), 'row 25 last')
        self.pane.keys('Enter')
        rows = self.pane.wait_for(lambda rows: rows[24] == PAUSE, 'the pause')
        self.assertEqual(rows[1], 'this is file 25')
        self.pane.keys('x', 'Escape')
        self.assert_shell_back(0)

    def test_a_narrow_terminal_cuts_the_rows(self):
        rows = self.start(width=60, height=24)
        self.assertEqual(rows[1], self.list_row(1))
        self.assertEqual(rows[21], self.detail_row(1)[:60])
        self.assertEqual(rows[24], STATUS_TEXT)
        self.assertEqual(self.pane.cursor(), (1, 1))
        self.pane.keys('Escape')
        self.assert_shell_back(0)

    def test_a_wider_and_taller_terminal_shows_the_screen_at_the_top_left(self):
        rows = self.start(width=120, height=40)
        self.assertEqual(rows[25], status_line('cat'))
        self.assertEqual(rows[21], self.detail_row(1))
        self.assertEqual([r for r in rows[26:] if r], [])
        self.pane.keys('Escape')
        self.assert_shell_back(0)

    def test_status_3_message_shows_on_the_shell_screen(self):
        with open(os.path.join(self.dir, 'dirs.map'), 'wb') as f:
            f.write(b'docs/ docs.1A9\\\r\n')
        self.launch(map_name='dirs.map')
        shown = self.assert_shell_back(3)
        self.assertEqual(shown[1:3], ['NOVIK 1.0', 'novik: %s holds no file entry'
                                      % os.path.join(self.dir, 'dirs.map')])

    def novik_pid(self):
        children = child_processes(self.pane.pane_pid())
        self.assertEqual(len(children), 1)
        return children[0]

    def test_every_signal_that_ends_novik_gives_the_terminal_back(self):
        names = ['SIGTERM', 'SIGHUP', 'SIGINT', 'SIGQUIT', 'SIGPIPE', 'SIGUSR1', 'SIGUSR2',
                 'SIGALRM', 'SIGVTALRM', 'SIGPROF', 'SIGXCPU', 'SIGXFSZ', 'SIGIO', 'SIGPWR',
                 'SIGRTMIN', 'SIGSEGV', 'SIGABRT']
        for name in names:
            if not hasattr(signal, name):
                continue
            signum = getattr(signal, name)
            with self.subTest(name):
                self.start()
                os.kill(self.novik_pid(), signum)
                self.assert_shell_back(128 + signum)

    def test_the_command_ends_with_novik(self):
        # A command that the shell runs itself (sleep, then the file) and
        # one that it hands over with exec; novik leads its job or shares
        # its shell's.
        cases = [('novik leads its job', 'sleep 31 &&', True, b'sleep\x0031\x00'),
                 ("novik in its shell's group", 'exec sleep 32 #', False, b'sleep\x0032\x00')]
        for name, command, job_control, sleep in cases:
            with self.subTest(name):
                self.launch(command=command, job_control=job_control)
                self.pane.wait_for(lambda rows: rows[25].startswith('NOVAP:'), 'the first screen')
                self.pane.keys('Enter')
                sleeper = self.wait_for_process(sleep)
                os.kill(self.novik_pid(), signal.SIGTERM)
                self.assert_shell_back(128 + signal.SIGTERM)
                deadline = time.monotonic() + WAIT
                while os.path.exists('/proc/%d' % sleeper) and process_alive(sleeper):
                    self.assertLess(time.monotonic(), deadline, 'the command outlived novik')
                    time.sleep(0.05)

    def test_a_command_that_crashes_or_spoils_the_modes_leaves_novik_working(self):
        # The command leaves the terminal raw and then dies of a signal.
        self.start(command='stty raw -echo; kill -SEGV $$ #')
        self.pane.keys('Enter')
        self.pane.wait_for(lambda rows: rows[25] == PAUSE, 'the pause')
        self.pane.keys('x')
        self.pane.wait_for(lambda rows: rows[1] == self.list_row(1), 'the list again')
        self.pane.keys('Down')
        self.pane.wait_for(lambda rows: rows[21] == self.detail_row(2), 'entry 2')
        self.pane.keys('Escape')
        self.assert_shell_back(0)

    def test_a_full_screen_command_gets_the_terminal_and_gives_it_back(self):
        # A pager's way with the screen: its own alternate screen, a line
        # read in the terminal's normal mode, the shell's screen again.
        with open(os.path.join(self.dir, 'page'), 'w') as f:
            f.write("printf '\\033[?1049h'; cat \"$1\"; printf 'PAGER:'; read line; "
                    "printf '\\033[?1049l'\n")
        self.start(command='sh page')
        self.pane.keys('Enter')
        rows = self.pane.wait_for(lambda rows: rows[2] == 'PAGER:', 'the pager')
        self.assertEqual(rows[1], 'this is file 01')
        self.pane.type('typed')
        rows = self.pane.wait_for(lambda rows: rows[2] == 'PAGER:typed', 'the echo')
        self.pane.keys('Enter')
        rows = self.pane.wait_for(lambda rows: rows[25] == PAUSE, 'the pause')
        self.assertEqual(rows[1], 'SHELL SCREEN', 'the pager gave back the shell screen')
        self.pane.keys('x')
        rows = self.pane.wait_for(lambda rows: rows[1] == self.list_row(1), 'the list again')
        self.assertEqual(rows[25], status_line('sh page'))
        self.pane.keys('Escape')
        shown = self.assert_shell_back(0)
        self.assertNotIn(PAUSE, shown, 'the pause was wiped from the shell screen')

    def test_ctrl_c_reaches_the_command_alone(self):
        self.start(command='sleep 30 &&')
        self.pane.keys('Enter')
        self.wait_for_process(b'sleep\x0030\x00')
        self.pane.keys('C-c')
        self.pane.wait_for(lambda rows: rows[25] == PAUSE, 'the pause')
        self.pane.keys('x')
        self.pane.wait_for(lambda rows: rows[1] == self.list_row(1), 'the list again')
        # In the browser Ctrl-C ends novik.
        self.pane.keys('C-c')
        self.assert_shell_back(130)

    def test_each_quit_key_gives_the_terminal_back_as_found(self):
        for key, status in (('Escape', 0), ('q', 0), ('F10', 0), ('C-c', 130)):
            for job_control in (False, True):
                with self.subTest(key=key, job_control=job_control):
                    self.launch(job_control=job_control)
                    self.pane.wait_for(lambda rows: rows[25].startswith('NOVAP:'),
                                       'the first screen')
                    self.pane.keys('Down')
                    self.pane.wait_for(lambda rows: rows[23] == 'entry 2 of 25', 'entry 2')
                    self.pane.keys(key)
                    shown = self.assert_shell_back(status)
                    self.assertEqual(shown, ['SHELL SCREEN', 'NOVIK 1.0', 'MODES KEPT',
                                             'STATUS %d' % status])


if __name__ == '__main__':
    unittest.main()
