"""End-to-end tests of how kippa treats its terminal and the signals it gets.

kippa takes the controlling terminal to see a key pressed during the run;
these tests check that it gives the terminal back as the shell had it, in
every way the run can end or stop: on pseudo-terminals made here, and in a
tmux pane under bash and dash for pagers and job control.
"""

import fcntl
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import tarblocks
import kippa_helpers as kh
from kippa_helpers import BANNER, KIPPA, reap, summary

TIMEOUT = 60
WAIT = 30  # seconds for a pane to show what a test waits for, on a loaded machine too

A_TAR = tarblocks.archive(tarblocks.member(b'a.txt', b'hello'))
BIG = 4 << 20


def take_terminal(slave_name, limit_file_size=None):
    """A preexec_fn that makes the pseudo-terminal `slave_name` the
    controlling terminal of a child started in a new session."""
    def take():
        fd = os.open(slave_name, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
    return take


def archive_parts():
    """An archive of three members, cut in the middle of the second's data."""
    data = bytes(range(256)) * (BIG // 256)
    whole = tarblocks.archive(tarblocks.member(b'first', b'1'),
                              tarblocks.member(b'big', data),
                              tarblocks.member(b'after', b'never listed'))
    cut = 1024 + 512 + BIG // 2
    return whole[:cut], whole[cut:]


def process_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (the state,
    the parent, the process group, the session, the terminal, the
    terminal's foreground process group, ...), or None once it is gone."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(')') + 2:].split()


def process_state(pid):
    """The state letter of process `pid` (T when stopped), or None once it is gone."""
    fields = process_fields(pid)
    return None if fields is None or fields[0] in 'ZX' else fields[0]


def wait_until(check, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError('never happened: %s' % what)
        time.sleep(0.05)


class OnPseudoTerminal(unittest.TestCase):
    def setUp(self):
        if not os.access(KIPPA, os.X_OK):
            self.skipTest('no kippa at %s' % KIPPA)
        scratch = tempfile.TemporaryDirectory(prefix='kippa-term-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.master, self.slave = pty.openpty()
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, self.slave)
        self.mode_before = termios.tcgetattr(self.slave)

    def start(self, args, limit_file_size=None, **options):
        """kippa on the pseudo-terminal, the archive on a pipe to its standard input."""
        options.setdefault('stdin', subprocess.PIPE)
        options.setdefault('stdout', subprocess.PIPE)
        process = subprocess.Popen(
            [KIPPA, *args], cwd=self.dir, stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=take_terminal(os.ttyname(self.slave), limit_file_size), **options)
        self.addCleanup(reap, process)
        return process

    def wait_for_kippas_mode(self):
        wait_until(lambda: termios.tcgetattr(self.slave) != self.mode_before,
                   'kippa took the terminal')

    def assert_mode_kept(self):
        self.assertEqual(termios.tcgetattr(self.slave), self.mode_before,
                         'the terminal mode is not the one kippa found')

    def read_what_is_left(self):
        """Every byte still waiting on the terminal, as the shell's next read gets it."""
        mode = termios.tcgetattr(self.slave)
        raw = list(mode)
        raw[3] &= ~termios.ICANON
        raw[6] = list(mode[6])
        raw[6][termios.VMIN], raw[6][termios.VTIME] = 0, 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        left = b''
        while select.select([self.slave], [], [], 0.3)[0]:
            chunk = os.read(self.slave, 4096)
            if not chunk:
                break
            left += chunk
        termios.tcsetattr(self.slave, termios.TCSANOW, mode)
        return left

    def test_keys_typed_are_left_for_the_shell(self):
        """Keys typed before the run are neither read nor thrown away, and the
        key that stops the run (status 2, for `&&`) is left too."""
        head, rest = archive_parts()
        stopped = kh.stopped_by_key(2) + summary(2)
        # (keys typed ahead, keys typed inside the second member, status, stdout, stderr)
        cases = [
            (b'ls -l\n', b'', 0, b'\nfirst\nbig\nafter\n', summary(3)),
            (b'', b'q', 2, b'\nfirst\nbig', stopped),
            (b'ls -l\necho x', b'\n', 2, b'\nfirst\nbig', stopped),
            (b'cd /tmp\n', b'qz\x1b[A', 2, b'\nfirst\nbig', stopped),
        ]
        for ahead, during, status, stdout, stderr in cases:
            with self.subTest(ahead=ahead, during=during):
                if ahead:
                    kh.press_keys(self.master, self.slave, ahead)
                process = self.start(['tf', '/dev/stdin'])
                self.wait_for_kippas_mode()
                process.stdin.write(head)
                process.stdin.flush()
                if during:
                    kh.wait_until_reading_pipe(self, process)
                    kh.type_keys(self.master, self.slave, during, len(ahead + during))
                try:
                    process.stdin.write(rest)
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                out, err = process.stdout.read(), process.stderr.read()
                self.assertEqual((process.wait(TIMEOUT), out, err),
                                 (status, stdout, BANNER + stderr))
                self.assert_mode_kept()
                self.assertEqual(self.read_what_is_left(), ahead + during)

    def test_every_signal_that_would_end_kippa_is_an_interrupt(self):
        """The run ends in order, with the member in hand finished and the
        summary, and the status tells which signal ended it."""
        head, rest = archive_parts()
        names = ['SIGINT', 'SIGQUIT', 'SIGUSR1', 'SIGUSR2', 'SIGALRM', 'SIGVTALRM', 'SIGPROF',
                 'SIGXCPU', 'SIGPWR', 'SIGSTKFLT', 'SIGIO', 'SIGRTMIN']
        for name in names:
            if not hasattr(signal, name):
                continue
            signum = getattr(signal, name)
            with self.subTest(name):
                process = self.start(['tf', '/dev/stdin'])
                self.wait_for_kippas_mode()
                process.stdin.write(head)
                process.stdin.flush()
                process.send_signal(signum)
                try:
                    process.stdin.write(rest)
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                out, err = process.stdout.read(), process.stderr.read()
                status = process.wait(TIMEOUT)
                said = kh.interrupted(b'big') + kh.stopped_by(name.encode(), 2)
                self.assertEqual((status, out, err),
                                 (128 + signum, b'\nfirst\nbig', BANNER + said + summary(2)))
                self.assert_mode_kept()

    @unittest.skipIf(os.environ.get('KIPPA_REAL'),
                     'under valgrind a fault signal sent from outside may never reach kippa')
    def test_a_fault_gives_the_terminal_back_and_ends_by_its_signal(self):
        for signum in (signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE,
                       signal.SIGABRT, signal.SIGTRAP, signal.SIGSYS):
            with self.subTest(signal.Signals(signum).name):
                process = self.start(['tf', '/dev/stdin'])
                self.wait_for_kippas_mode()
                process.send_signal(signum)
                self.assertEqual(process.wait(TIMEOUT), -signum)
                self.assert_mode_kept()

    def test_a_closed_pipe_or_the_file_size_limit_makes_a_write_fail(self):
        """Neither SIGPIPE nor SIGXFSZ ends kippa: the write fails, and kippa
        ends by its own exit with the terminal given back."""
        members = [tarblocks.member(b'f%d' % n, b'x' * 3000) for n in range(40)]
        archive = tarblocks.archive(*members)
        read_end, write_end = os.pipe()
        os.close(read_end)
        cases = [('closed pipe', {'stdout': write_end}, None),
                 ('file size limit', {'stdout': subprocess.DEVNULL}, 10000)]
        for name, options, limit in cases:
            with self.subTest(name):
                process = self.start(['xvg', 'tree.map', 'f', '/dev/stdin'],
                                     limit_file_size=limit, **options)
                try:
                    process.stdin.write(archive)
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                err = process.stderr.read()
                status = process.wait(TIMEOUT)
                self.assertGreaterEqual(status, 0, 'killed by a signal; stderr %r' % err)
                self.assert_mode_kept()
        os.close(write_end)


# ---------------------------------------------------------- in a tmux pane

SHELLS = [shell for shell in ('bash', 'dash') if shutil.which(shell)]


@unittest.skipUnless(shutil.which('tmux'), 'tmux is not installed')
class WithoutATerminal(unittest.TestCase):
    def test_output_to_a_pipe_looks_at_no_other_process(self):
        """Whether another process of the job reads an output pipe matters
        only where kippa could take a terminal for its key: without one it
        reads nothing of the system's list of processes."""
        if not os.access(KIPPA, os.X_OK):
            self.skipTest('no kippa at %s' % KIPPA)
        if shutil.which('strace') is None or subprocess.run(
                ['strace', '-o', os.devnull, 'true']).returncode != 0:
            self.skipTest('strace cannot trace here')
        with tempfile.TemporaryDirectory(prefix='kippa-term-') as work:
            with open(os.path.join(work, 'a.tar'), 'wb') as f:
                f.write(A_TAR)
            trace = os.path.join(work, 'trace')
            # LeakSanitizer cannot work under ptrace; elsewhere this changes nothing.
            asan = ':'.join(filter(None, [os.environ.get('ASAN_OPTIONS'), 'detect_leaks=0']))
            result = subprocess.run(
                ['strace', '-f', '-e', 'trace=open,openat,openat2', '-o', trace,
                 KIPPA, 'tf', 'a.tar'], cwd=work, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                env=dict(os.environ, ASAN_OPTIONS=asan), timeout=TIMEOUT)
            self.assertEqual((result.returncode, result.stdout), (0, b'\na.txt\n'))
            with open(trace) as f:
                opened = f.read()
            self.assertIn('/dev/tty', opened)
            # The sanitizers' runtime reads /proc/self; the walk reads /proc/PID.
            self.assertNotRegex(opened, r'"/proc/[0-9]')


class UnderAShell(unittest.TestCase):
    """An interactive shell in a tmux pane: the test types command lines
    and compares what `stty -g` said before and after."""

    def setUp(self):
        if not os.access(KIPPA, os.X_OK):
            self.skipTest('no kippa at %s' % KIPPA)
        scratch = tempfile.TemporaryDirectory(prefix='kippa-shell-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        with open(os.path.join(self.dir, 'a.tar'), 'wb') as f:
            f.write(A_TAR)

    def tmux(self, *args):
        return subprocess.run(['tmux', '-S', self.socket, '-f', '/dev/null', *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                              timeout=WAIT).stdout.decode()

    def start_shell(self, shell):
        self.socket = os.path.join(self.dir, 'tmux-%s.sock' % shell)
        self.addCleanup(subprocess.run, ['tmux', '-S', self.socket, 'kill-server'],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        argv = [shell, '--norc', '--noprofile', '-i'] if shell == 'bash' else [shell, '-i']
        env = ['env', '-u', 'ENV', 'PS1=$ ', 'HISTFILE=/dev/null', 'PATH=' + os.environ['PATH'],
               'KIPPA=' + KIPPA]
        self.tmux('new-session', '-d', '-s', 'shell', '-x', '80', '-y', '25', '-c', self.dir,
                  *env, *argv)
        self.wait_for_screen(lambda screen: '$' in screen, 'the prompt')
        self.tty = self.tmux('display', '-p', '-t', 'shell', '#{pane_tty}').strip()
        self.shell_pid = self.tmux('display', '-p', '-t', 'shell', '#{pane_pid}').strip()

    def screen(self):
        return self.tmux('capture-pane', '-p', '-t', 'shell')

    def wait_for_screen(self, check, what):
        wait_until(lambda: check(self.screen()), what + ' on the screen:\n' + self.screen())

    def type(self, line):
        self.tmux('send-keys', '-t', 'shell', '-l', line)
        self.tmux('send-keys', '-t', 'shell', 'Enter')

    def mode_file(self, name):
        path = os.path.join(self.dir, name)
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 'stty wrote ' + name)
        with open(path) as f:
            return f.read()

    def terminal_mode(self):
        return subprocess.run(['stty', '-F', self.tty, '-g'], stdout=subprocess.PIPE,
                              check=True, timeout=WAIT).stdout.decode()

    def kippa_holds_the_terminal(self, pid, before):
        """kippa runs in the terminal's foreground process group, and the
        terminal's mode is not the shell's. A mode other than `before`
        alone says nothing: bash's line editor sets one of its own while it
        reads a line, and a process that the test saw stopped may not have
        been continued yet."""
        fields = process_fields(pid)
        return (fields is not None and fields[0] not in 'TZX' and fields[2] == fields[5]
                and self.terminal_mode() != before)

    def kippa_pid(self):
        """The process that runs kippa on the FIFO of this test's directory
        in this shell's session (not one a subtest before left), also under
        valgrind."""
        for name in os.listdir('/proc'):
            try:
                with open('/proc/%s/cmdline' % name, 'rb') as f:
                    args = f.read().split(b'\0')[:-1]
                cwd = os.readlink('/proc/%s/cwd' % name)
            except OSError:
                continue
            if (args[-2:] == [b'tf', b'fifo'] and any(a.endswith(b'kippa') for a in args)
                    and cwd == os.path.realpath(self.dir)):
                fields = process_fields(int(name))
                if fields is not None and fields[3] == self.shell_pid:
                    return int(name)
        return None

    def test_a_pager_on_kippas_output_keeps_the_shells_modes(self):
        """The pager starts while kippa runs and ends after it: it must
        not find kippa's mode to restore."""
        for shell in SHELLS:
            with self.subTest(shell):
                self.start_shell(shell)
                self.type('stty -g > before; (sleep 1; cat a.tar) | "$KIPPA" tf /dev/stdin | '
                          '(sleep 0.5; less); stty -g > after; echo DONE')
                self.wait_for_screen(lambda screen: 'a.txt' in screen and '(END)' in screen,
                                     'the listing in the pager')
                self.tmux('send-keys', '-t', 'shell', 'q')
                self.wait_for_screen(lambda screen: 'DONE' in screen.replace('echo DONE', ''),
                                     'the shell again')
                self.assertEqual(self.mode_file('after'), self.mode_file('before'))
                os.remove(os.path.join(self.dir, 'before'))
                os.remove(os.path.join(self.dir, 'after'))

    @unittest.skipIf(os.environ.get('KIPPA_REAL'), 'under valgrind a stop signal stops nothing')
    def test_job_control_gives_the_terminal_back_and_takes_it_again(self):
        fifo = os.path.join(self.dir, 'fifo')
        os.mkfifo(fifo)
        for shell in SHELLS:
            with self.subTest(shell):
                self.start_shell(shell)
                # kippa takes the terminal, then waits for a writer of the FIFO.
                self.type('stty -g > before; "$KIPPA" tf fifo')
                before = self.mode_file('before')
                wait_until(lambda: self.kippa_pid() is not None, 'kippa runs')
                pid = self.kippa_pid()
                wait_until(lambda: self.kippa_holds_the_terminal(pid, before),
                           'kippa took the terminal')

                self.tmux('send-keys', '-t', 'shell', 'C-z')
                wait_until(lambda: process_state(pid) == 'T', 'Ctrl-Z stopped kippa')
                self.type('stty -g > stopped; fg')
                wait_until(lambda: self.kippa_holds_the_terminal(pid, before),
                           'fg gave kippa the terminal again')

                # Stopped again and sent to the background, where the run ends.
                self.tmux('send-keys', '-t', 'shell', 'C-z')
                wait_until(lambda: process_state(pid) == 'T', 'Ctrl-Z stopped kippa again')
                self.type('bg')
                wait_until(lambda: process_state(pid) not in ('T', None), 'bg')
                self.type('stty -g > background')
                self.mode_file('background')
                with open(fifo, 'wb') as f:
                    f.write(A_TAR)
                wait_until(lambda: process_state(pid) is None,
                           'kippa ended in the background (state %s)' % process_state(pid))
                self.type('stty -g > after')
                for name in ('stopped', 'background', 'after'):
                    self.assertEqual(self.mode_file(name), before, name)
                for name in ('before', 'stopped', 'background', 'after'):
                    os.remove(os.path.join(self.dir, name))


def screen_lines(shown):
    """The lines that a terminal shows at the end for `shown` (written
    without ONLCR): \\r ESC [K erases the line the cursor is on."""
    lines, line = [], b''
    for part in re.split(rb'(\r\x1b\[K|\n)', shown):
        if part == b'\n':
            lines.append(line)
            line = b''
        elif part == b'\r\x1b[K':
            line = b''
        else:
            line += part
    return lines + ([line] if line else [])


PROGRESS = re.compile(rb'\r\x1b\[Kkippa: [^\r\n]*')


class ProgressLine(unittest.TestCase):
    """A run of more than a second shows how far it has come on the terminal
    of its error stream, and nowhere else."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix='kippa-progress-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.names = [b'dir%02d/file%05d.txt' % (n // 500, n) for n in range(6000)]
        self.archive = tarblocks.archive(*(tarblocks.member(name, b'x' * 100)
                                           for name in self.names))

    def terminal(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        mode = termios.tcgetattr(slave)
        mode[1] &= ~termios.ONLCR
        termios.tcsetattr(slave, termios.TCSANOW, mode)
        return master, slave

    def start(self, args, slave, **streams):
        process = subprocess.Popen([KIPPA, *args], cwd=self.dir, start_new_session=True,
                                   preexec_fn=kh.take_terminal(os.ttyname(slave)), **streams)
        self.addCleanup(reap, process)
        os.close(slave)
        return process

    def trickle(self, process):
        """Feeds the archive through the pipe over about two seconds."""
        pieces = 8
        step = len(self.archive) // pieces + 1
        for start in range(0, len(self.archive), step):
            process.stdin.write(self.archive[start:start + step])
            process.stdin.flush()
            time.sleep(0.25)
        process.stdin.close()

    def test_shown_on_the_terminal_with_the_share_of_a_file(self):
        """Of a regular file: the share read; the output, a pipe read late, holds the run up."""
        with open(os.path.join(self.dir, 'a.tar'), 'wb') as f:
            f.write(self.archive)
        master, slave = self.terminal()
        process = self.start(['tvf', 'a.tar'], slave, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=slave)
        time.sleep(1.8)
        out = process.stdout.read()
        self.assertEqual(process.wait(TIMEOUT), 0)
        shown = kh.read_until_closed(master)
        self.assertEqual(out.count(b'\n'), len(self.names) + 1)
        drawn = PROGRESS.findall(shown)
        self.assertTrue(drawn, shown)
        self.assertRegex(drawn[0], rb'kippa: \d+% of 5\.9 MiB, .* read, .*/s, \d+:\d\d left, '
                                   rb'\d+ members$')
        # Erased at the end: the screen holds the banner and the summary.
        self.assertEqual(screen_lines(shown), [b'Tape Archiver 1.0', b'',
                                               b'processed %d file(s).' % len(self.names)])

    def test_never_splits_a_line_on_a_shared_terminal(self):
        """Both streams on the terminal, the archive from a slow pipe: every
        listing line is whole on the screen, and the progress line is gone."""
        master, slave = self.terminal()
        process = self.start(['tf', '-'], slave, stdin=subprocess.PIPE, stdout=slave,
                             stderr=slave)
        shown = []
        reader = threading.Thread(target=lambda: shown.append(kh.read_until_closed(master)))
        reader.start()
        self.trickle(process)
        self.assertEqual(process.wait(TIMEOUT), 0)
        reader.join(TIMEOUT)
        drawn = PROGRESS.findall(shown[0])
        self.assertTrue(drawn, shown[0][:2000])
        # From a pipe: the bytes read, counted as they come.
        self.assertRegex(drawn[-1], rb'kippa: [\d.]+ (KiB|MiB) read, [\d.]+ (B|KiB|MiB)/s, '
                                    rb'\d+ members$')
        self.assertEqual(screen_lines(shown[0]),
                         [b'Tape Archiver 1.0', b''] + self.names
                         + [b'', b'processed %d file(s).' % len(self.names)])

    def test_never_into_a_pipe(self):
        master, slave = self.terminal()
        process = self.start(['tf', '-'], slave, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        streams = {}
        readers = [threading.Thread(target=lambda name=name: streams.__setitem__(
            name, getattr(process, name).read())) for name in ('stdout', 'stderr')]
        for reader in readers:
            reader.start()
        self.trickle(process)
        for reader in readers:
            reader.join(TIMEOUT)
        out, err = streams['stdout'], streams['stderr']
        self.assertEqual(process.wait(TIMEOUT), 0)
        self.assertEqual(err, BANNER + summary(len(self.names)))
        self.assertEqual(out.count(b'\n'), len(self.names) + 1)


class SharedTerminal(unittest.TestCase):
    """Both streams on one terminal: a warning never lands inside an output line."""

    LONG = b'A_very_long_name_that_goes_on_and_on_and_on.txt'

    def run_on_terminal(self, args, stdout_too=True):
        """kippa's streams on a fresh pseudo-terminal; what the terminal
        showed, with its line ends as they came, and what went to a pipe."""
        scratch = tempfile.TemporaryDirectory(prefix='kippa-shared-')
        self.addCleanup(scratch.cleanup)
        with open(os.path.join(scratch.name, 'a.tar'), 'wb') as f:
            f.write(tarblocks.archive(tarblocks.member(b'a.txt', b'hi'),
                                      tarblocks.member(self.LONG, b'x'),
                                      tarblocks.member(b'b.txt', b'x')))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        mode = termios.tcgetattr(slave)
        mode[1] &= ~termios.ONLCR    # the line ends as kippa wrote them
        termios.tcsetattr(slave, termios.TCSANOW, mode)
        process = subprocess.Popen([KIPPA, *args], cwd=scratch.name, stdin=subprocess.DEVNULL,
                                   stdout=slave if stdout_too else subprocess.PIPE, stderr=slave,
                                   start_new_session=True)
        self.addCleanup(reap, process)
        os.close(slave)
        piped = process.stdout.read() if process.stdout else b''
        self.assertEqual(process.wait(TIMEOUT), 0)
        shown = kh.read_until_closed(master)
        return shown, piped

    def test_warnings_start_a_line_of_their_own(self):
        warning = kh.not_83(self.LONG, b'A_very_l.12F8')
        cases = [
            # The open line (the mark) is ended, and written again after the warning.
            (['xt', 'g', 'm.map', 'f', 'a.tar'],
             b'\nc a.txt\nc \n' + warning + b'c ' + self.LONG + b'\nc b.txt\n'),
            (['x', 'g', 'm.map', 'f', 'a.tar'], b'\nc .\nc \n' + warning + b'c .\nc .\n'),
        ]
        for args, output in cases:
            with self.subTest(args=args):
                shown, _ = self.run_on_terminal(args)
                self.assertEqual(shown, BANNER + output + summary(3))
        # Output into a pipe is left as it stands: the mark, then the listing.
        shown, piped = self.run_on_terminal(['xt', 'g', 'm.map', 'f', 'a.tar'], stdout_too=False)
        self.assertEqual((shown, piped), (BANNER + warning + summary(3),
                                          b'\nc a.txt\nc ' + self.LONG + b'\nc b.txt\n'))


if __name__ == '__main__':
    unittest.main()
