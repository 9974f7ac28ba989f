"""End-to-end tests of novik's command line and start-up, without a terminal.

Each run starts in a session of its own, so novik has no controlling
terminal: it then draws on standard output with ANSI sequences (TERM is
unset) and reads its keys from standard input. The tests check the exit
status and the error stream byte for byte, and that the screen was given
back before novik ended.
"""

import io
import lzma
import os
import random
import subprocess
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
NOVIK = os.environ.get('NOVIK') or os.path.join(HERE, '..', '..', 'build', 'viewer', 'novik')
TIMEOUT = 60

BANNER = b'NOVIK 1.0\n'
USAGE = (b'[Usage]: NOVIK tar-mapfile source-dir comd\n'
         b'tar-mapfile\tmapfile created by KIPPA\n'
         b'source-dir\tsubdir of archive files\n'
         b'comd\t\tcomd you use while applying\n'
         b'For example: NOVIK c:\\mytar.map c:\\mytar type\n')
TOO_MANY = b'Too many file entries.\n'
NO_ENTRY = b'novik: test.map holds no file entry\n'
ENTER_SCREEN = b'\x1b[?1049h'
LEAVE_SCREEN = b'\x1b[?1049l'
STATUS_TEXT = b'NOVAP: [Enter]Apply, [NumPad]Scroll [Ins]ReComd [Esc]Bye'


def run(args, cwd, keys=b''):
    env = {k: v for k, v in os.environ.items() if k != 'TERM'}
    return subprocess.run([NOVIK, *args], cwd=cwd, input=keys, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TIMEOUT, start_new_session=True,
                          env=env)


# What the screen sends when a command gets the terminal (keypad off,
# cursor shown) and when novik takes it back (keypad on, cursor shown, its
# place saved): the command's output stands between the two.
LEND = b'\x1b[?1l\x1b>\x1b[?25h'
TAKE_BACK = b'\x1b[?1h\x1b=\x1b[?25h\x1b7'


def command_outputs(screen):
    """The outputs of the commands that novik ran, in order."""
    outputs = []
    for part in screen.split(LEND)[1:]:
        if TAKE_BACK in part:
            outputs.append(part[:part.index(TAKE_BACK)])
    return outputs


def tgz_bytes():
    """A gzip-compressed tar of two small files, as npm pack makes them."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode='w:gz') as archive:
        for name, data in (('package/package.json', b'{"name": "x"}\n'),
                           ('package/throttle.js', b'module.exports = 1;\n' * 40)):
            member = tarfile.TarInfo(name)
            member.size = len(data)
            archive.addfile(member, io.BytesIO(data))
    return buffer.getvalue()


def deb_bytes():
    """An ar archive laid out as a Debian package: its version, then the
    control and data members as xz-compressed tars."""
    def ar_member(name, data):
        header = b'%-16s%-12d%-6d%-6d%-8s%-10d`\n' % (name, 0, 0, 0, b'100644', len(data))
        return header + data + (b'\n' if len(data) % 2 else b'')

    def tar_xz(name, data):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode='w') as archive:
            member = tarfile.TarInfo(name)
            member.size = len(data)
            archive.addfile(member, io.BytesIO(data))
        return lzma.compress(buffer.getvalue())

    return (b'!<arch>\n' + ar_member(b'debian-binary', b'2.0\n') +
            ar_member(b'control.tar.xz', tar_xz('./control', b'Package: x\nVersion: 1\n')) +
            ar_member(b'data.tar.xz', tar_xz('./usr/bin/x', b'#!/bin/sh\n')))


def numbered_map(count):
    return b''.join(b'dir/file%d.txt dir.1A9\\file%d.123\r\n' % (n, n)
                    for n in range(1, count + 1))


class NovikCliTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix='novik-cli-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        os.mkdir(os.path.join(self.dir, 'src'))

    def write_map(self, data, name='test.map'):
        with open(os.path.join(self.dir, name), 'wb') as f:
            f.write(data)
        return name

    def test_wrong_number_of_arguments_gives_usage_and_status_1(self):
        self.write_map(numbered_map(1))
        for args in ([], ['test.map', 'src', 'cat', 'x']):
            with self.subTest(args=args):
                result = run(args, self.dir)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, BANNER + USAGE)
                self.assertEqual(result.stdout, b'', 'the screen is not touched')

    def test_help_and_version_answer_on_the_output_stream(self):
        """As whole arguments, wherever they stand: nothing is opened and the screen is untouched."""
        for args in (['--help'], ['missing.map', '--help'], ['--help', 'a', 'b', 'c', 'd']):
            with self.subTest(args=args):
                result = run(args, self.dir)
                self.assertEqual((result.returncode, result.stderr), (0, BANNER))
                lines = result.stdout.decode().splitlines()
                self.assertEqual(lines[0], 'Usage: novik MAP [SOURCE-DIR [COMMAND]]')
                for status in ('0', '1', '2', '3', '130'):
                    self.assertTrue(any(l.startswith('  %s ' % status) for l in lines), status)
                self.assertNotIn(ENTER_SCREEN, result.stdout)
        result = run(['--version'], self.dir)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b'novik 1.0\n', BANNER))
        # Not whole arguments: -help is a map's name like any other.
        result = run(['-help'], self.dir)
        self.assertEqual((result.returncode, result.stderr), (2, BANNER + b'Error open -help.\n'))

    def test_map_that_cannot_be_opened_gives_status_2(self):
        os.mkdir(os.path.join(self.dir, 'a directory'))
        for name in ('no such.map', 'a directory'):
            with self.subTest(name=name):
                result = run([name, 'src', 'cat'], self.dir)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, BANNER + b'Error open ' + name.encode() + b'.\n')
                self.assertEqual(result.stdout, b'')

    def test_map_that_is_no_regular_file_is_refused_at_once(self):
        """A pipe cannot seek back to an entry and a device may never end:
        status 2 at once, without waiting for a FIFO's writer, nor reading."""
        fifo = os.path.join(self.dir, 'fifo')
        os.mkfifo(fifo)
        with self.subTest('FIFO without a writer'):
            result = run(['fifo', 'src', 'cat'], self.dir)
            self.assertEqual((result.returncode, result.stderr, result.stdout),
                             (2, BANNER + b'Error open fifo: not a regular file.\n', b''))
        with self.subTest('FIFO whose writer stalls'):
            writer = os.open(fifo, os.O_RDWR)
            self.addCleanup(os.close, writer)
            os.write(writer, b'a b\r\n')
            result = run(['fifo', 'src', 'cat'], self.dir)
            self.assertEqual((result.returncode, result.stderr, result.stdout),
                             (2, BANNER + b'Error open fifo: not a regular file.\n', b''))
        with self.subTest('/dev/zero'):
            result = run(['/dev/zero', 'src', 'cat'], self.dir)
            self.assertEqual((result.returncode, result.stderr, result.stdout),
                             (2, BANNER + b'Error open /dev/zero: not a regular file.\n', b''))
        with self.subTest('a pipe'):
            env = {k: v for k, v in os.environ.items() if k != 'TERM'}
            result = subprocess.run([NOVIK, '/dev/stdin', 'src', 'cat'], cwd=self.dir,
                                    input=numbered_map(3), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=TIMEOUT,
                                    start_new_session=True, env=env)
            self.assertEqual((result.returncode, result.stderr, result.stdout),
                             (2, BANNER + b'Error open /dev/stdin: not a regular file.\n', b''))

    def test_map_without_usable_entries_gives_status_3_after_the_status_line(self):
        cases = {
            'directory lines only': b'docs/ docs.1A9\\\r\nusr\\ usr.15A\\\r\n',
        }
        for fault, data in cases.items():
            with self.subTest(fault=fault):
                self.write_map(data)
                result = run(['test.map', 'src', 'cat'], self.dir, keys=b'\r\r\r')
                self.assertEqual(result.returncode, 3)
                self.assertEqual(result.stderr, BANNER + NO_ENTRY)
                screen = result.stdout
                self.assertTrue(screen.startswith(ENTER_SCREEN), screen[:40])
                self.assertIn(STATUS_TEXT, screen)
                self.assertTrue(screen.endswith(LEAVE_SCREEN), screen[-40:])

    def test_what_is_no_map_is_refused_before_the_screen(self):
        rng = random.Random(30)
        noise = rng.randbytes(200_000)
        cases = {
            'a .tgz': tgz_bytes(),
            'a .deb': deb_bytes(),
            'an empty file': b'',
            'random bytes': noise,
            'random bytes without a NUL': noise.replace(b'\0', b'\1'),
            'one map line among binary lines': noise[:3000] + b'\na a.061\r\n' + noise[3000:6000],
            'text that holds no record': b'# Notes\n\nSee docs/readme.TXT for more.\n' * 50,
            'a Ctrl-Z before the first record': b'\x1a' + numbered_map(3),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.write_map(data)
                result = run(['test.map', 'src', 'cat'], self.dir, keys=b'\x1b')
                self.assertEqual((result.returncode, result.stderr, result.stdout),
                                 (3, BANNER + b'novik: test.map is no map file\n', b''))

    def test_a_real_map_of_a_million_lines_is_taken(self):
        with open(os.path.join(self.dir, 'test.map'), 'wb') as f:
            f.write(b'pkg/ pkg.1A9\\\r\n')
            f.write(b''.join(b'pkg/lib/f%07d.js pkg.1A9\\lib.14A\\f%07d.078\r\n' % (n, n)
                             for n in range(1, 1_000_000)))
        result = run(['test.map', 'src', 'cat'], self.dir, keys=b'G\x1b')
        self.assertEqual((result.returncode, result.stderr), (0, BANNER))
        self.assertIn(b'entry 999999 of 999999', result.stdout)

    def test_a_source_that_is_no_directory_gives_status_2(self):
        self.write_map(numbered_map(2))
        with open(os.path.join(self.dir, 'a file'), 'w'):
            pass
        for source in ('no such dir', 'a file', 'src/'):
            with self.subTest(source=source):
                result = run(['test.map', source, 'cat'], self.dir, keys=b'\x1b')
                if source == 'src/':
                    self.assertEqual(result.returncode, 0)
                    continue
                self.assertEqual((result.returncode, result.stderr, result.stdout),
                                 (2, BANNER + b'novik: ' + source.encode() + b' is no directory\n',
                                  b''))

    def test_short_forms_take_the_current_directory_and_the_pager(self):
        """The pagers here are scripts that say who they are."""
        bin_dir = os.path.join(self.dir, 'bin')
        os.mkdir(bin_dir)
        for pager in ('less', 'more', 'mypager'):
            script = os.path.join(bin_dir, pager)
            with open(script, 'w') as f:
                f.write('#!/bin/sh\necho %s "$@"\n' % pager)
            os.chmod(script, 0o755)
        only_more = os.path.join(self.dir, 'only-more')
        os.mkdir(only_more)
        os.symlink(os.path.join(bin_dir, 'more'), os.path.join(only_more, 'more'))
        self.write_map(numbered_map(2), 'src/test.map')
        cases = [
            ('$PAGER', ['test.map'], {'PAGER': 'mypager -s', 'PATH': bin_dir},
             b'mypager -s ./dir.1A9/file1.123\n'),
            ('an empty $PAGER', ['test.map'], {'PAGER': '', 'PATH': bin_dir},
             b'less ./dir.1A9/file1.123\n'),
            ('less', ['test.map'], {'PATH': bin_dir}, b'less ./dir.1A9/file1.123\n'),
            ('more without less', ['test.map'], {'PATH': only_more}, b'more ./dir.1A9/file1.123\n'),
            ('map and source', ['src/test.map', 'src'], {'PATH': bin_dir, 'PAGER': 'mypager'},
             b'mypager src/dir.1A9/file1.123\n'),
        ]
        for name, args, env, want in cases:
            with self.subTest(name):
                cwd = os.path.join(self.dir, 'src') if len(args) == 1 else self.dir
                environment = {k: v for k, v in os.environ.items()
                               if k not in ('TERM', 'PAGER', 'PATH')}
                environment.update(env)
                result = subprocess.run([NOVIK, *args], cwd=cwd, input=b'\rx\x1b',
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=TIMEOUT, start_new_session=True, env=environment)
                self.assertEqual((result.returncode, result.stderr), (0, BANNER))
                self.assertEqual(command_outputs(result.stdout), [want])

    def test_16383_entries_and_more_are_shown(self):
        for count, last_row in ((16383, b'16383 dir/file16383.txt'),
                                (16384, b'16384 dir/file16384.txt'),
                                (123456, b'123456 dir/file123456.txt')):
            with self.subTest(count=count):
                self.write_map(numbered_map(count))
                # End, then Esc.
                result = run(['test.map', 'src', 'cat'], self.dir, keys=b'\x1b[F' + b'\x1b')
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, BANNER)
                self.assertIn(last_row, result.stdout)

    def test_an_index_that_memory_cannot_hold_gives_status_3(self):
        """Ten million entries need 80 MB of index; under a 64 MiB address
        space limit the index cannot grow that far."""
        with open(NOVIK, 'rb') as f:
            program = f.read()
        if os.environ.get('NOVIK_REAL') or b'__asan_init' in program:
            self.skipTest('valgrind or a sanitizer under the program needs the address space')
        with open(os.path.join(self.dir, 'test.map'), 'wb') as f:
            f.write(b'a a.061\n' * 10_000_000)
        limit = 64 << 20
        result = subprocess.run(
            ['prlimit', '--as=%d' % limit, NOVIK, 'test.map', 'src', 'cat'], cwd=self.dir,
            input=b'\x1b', stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
            start_new_session=True, env={k: v for k, v in os.environ.items() if k != 'TERM'})
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stderr, BANNER + TOO_MANY)
        self.assertTrue(result.stdout.endswith(LEAVE_SCREEN), result.stdout[-40:])

    def test_esc_ends_with_status_0_and_gives_the_screen_back(self):
        self.write_map(numbered_map(2))
        result = run(['test.map', 'src', 'cat'], self.dir, keys=b'\x1b')
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, BANNER)
        self.assertIn(b'    1 dir/file1.txt', result.stdout)
        self.assertIn(b'src\\dir.1A9\\file1.123', result.stdout)
        self.assertTrue(result.stdout.endswith(LEAVE_SCREEN))

    def test_end_of_input_ends_the_run_as_a_hang_up(self):
        self.write_map(numbered_map(2))
        result = run(['test.map', 'src', 'cat'], self.dir, keys=b'')
        self.assertEqual(result.returncode, -1)  # killed by SIGHUP
        self.assertEqual(result.stderr, BANNER)
        self.assertTrue(result.stdout.endswith(LEAVE_SCREEN))

    def test_key_sequences_arrive_as_the_keys_they_stand_for(self):
        """Each sequence is typed on a list of 45 entries, then Enter runs
        echo on the cursor entry: its output names the entry reached."""
        self.write_map(numbered_map(45))
        down, pgdn, esc_end = b'\x1b[B', b'\x1b[6~', b'\rx\x1b'
        cases = [
            ('Down', down, 2), ('Down, cursor mode', b'\x1bOB', 2),
            ('keypad 2', b'\x1bOr', 2), ('Up wraps', b'\x1b[A', 45),
            ('keypad 8', b'\x1bOx', 45), ('PgDn', pgdn, 21), ('keypad 3', b'\x1bOs', 21),
            ('PgUp', pgdn + b'\x1b[5~', 1), ('keypad 9', pgdn + b'\x1bOy', 1),
            ('End', b'\x1b[F', 45), ('End, cursor mode', b'\x1bOF', 45),
            ('End, editing keys', b'\x1b[4~', 45), ('keypad 1', b'\x1bOq', 45),
            ('Home', down + b'\x1b[H', 1), ('Home, editing keys', down + b'\x1b[1~', 1),
            ('keypad 7', down + b'\x1bOw', 1),
            ('keys that do nothing', b'\x1b[C\x1b[D\x1b[E\x1b[3~\x1bOP\x1b[15~+ahQ', 1),
            ('j, k, G, space and b', b'jjjkGk b', 24), ('g', b'Gg', 1),
            ('Ctrl-Down is dropped whole', b'\x1b[1;5B', 1),
            ('Alt-x is no Esc', b'\x1bx' + down, 2),
            ('Alt-Enter is neither Esc nor Enter', b'\x1b\r' + down, 2),
            ('Alt with other keys does nothing', b'\x1b\x1b\x1b-' + down, 2),
        ]
        for name, keys, entry in cases:
            with self.subTest(name):
                result = run(['test.map', 'src', 'echo'], self.dir, keys=keys + esc_end)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(command_outputs(result.stdout),
                                 [b'src/dir.1A9/file%d.123\n' % entry])

    def test_alt_enter_ends_the_pause_and_runs_nothing_again(self):
        self.write_map(numbered_map(2))
        result = run(['test.map', 'src', 'echo'], self.dir, keys=b'\r\x1b\r\x1b')
        self.assertEqual(result.returncode, 0)
        self.assertEqual(command_outputs(result.stdout), [b'src/dir.1A9/file1.123\n'])

    def test_ins_takes_a_new_command(self):
        self.write_map(numbered_map(3))
        cases = [
            ('Ins', b'\x1b[2~echo X\r\r', b'X src/dir.1A9/file1.123\n'),
            ('keypad 0, Backspace as 127', b'\x1bOpechoo\x7f Y\r\r', b'Y src/dir.1A9/file1.123\n'),
            ('keypad Enter', b'\x1b[2~echo Z\x1bOM\x1bOM', b'Z src/dir.1A9/file1.123\n'),
        ]
        for name, keys, want in cases:
            with self.subTest(name):
                result = run(['test.map', 'src', 'cat'], self.dir, keys=keys + b'x\x1b')
                self.assertEqual(result.returncode, 0)
                self.assertEqual(command_outputs(result.stdout), [want])

    def test_enter_runs_the_command_on_the_file(self):
        tree = os.path.join(self.dir, "it's a tree")
        os.makedirs(os.path.join(tree, 'dir.1A9'))
        with open(os.path.join(tree, 'dir.1A9', 'file1.123'), 'wb') as f:
            f.write(b'first file\n')
        self.write_map(numbered_map(1))
        # Enter, any key at the pause, Esc.
        result = run(['test.map', tree, 'cat'], self.dir, keys=b'\rx\x1b')
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, BANNER)
        self.assertEqual(command_outputs(result.stdout), [b'first file\n'])
        # The pause stands under the output. The key wipes it and puts the
        # cursor back where the command left it (the screen shown may be the
        # shell's, left to it by a pager); only then is the full screen
        # entered again and cleared.
        after = result.stdout.split(b'first file\n')[1]
        self.assertTrue(after.startswith(TAKE_BACK + b'\x1b[25;1HPress any key to continue...'
                                         b'\x1b[K\x1b[25;1H\x1b[K\x1b8' + ENTER_SCREEN
                                         + b'\x1b[H\x1b[2J'), after[:120])


if __name__ == '__main__':
    unittest.main()
