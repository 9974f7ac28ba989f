"""End-to-end tests of novik on hostile map files and commands.

Most runs have no terminal: novik then draws on standard output with ANSI
sequences and reads its keys from standard input (see test_novik_cli). The
apply command is a small script that records the arguments it was given,
so a test sees exactly what ran. The runs that need a real terminal (a
pager, a resize while a command runs) go through tmux as in
test_novik_terminal.

What must hold whatever the map holds: novik never crashes, ends with its
own status and gives the screen back; it runs nothing but the apply command
on one quoted file below the source directory; it never sends a byte of a
map to the terminal as a control character; and it does not apply a mapped
path with a ".." component, saying why in the pause.
"""

import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import tarblocks
import kippa_helpers as kx
import test_novik_cli as cli
import test_novik_terminal as nt

NOVIK = cli.NOVIK
KIPPA = nt.KIPPA

ENTER, ESC, ANY = b'\r', b'\x1b', b'x'
DOWN, UP, END, HOME = b'\x1b[B', b'\x1b[A', b'\x1b[F', b'\x1b[H'
PGDN, PGUP, INS = b'\x1b[6~', b'\x1b[5~', b'\x1b[2~'
REFUSED = b'Not applied: the mapped path climbs out of the source directory (..).'
NO_PATH = b'Not applied: this entry has no mapped path.'
PAUSE = b'Press any key to continue...'

NO_MAP = b'novik: test.map is no map file\n'
# Map lines enough to pass the first 64 KiB, in which a NUL makes a file
# no map: what follows them reaches the browser whatever it holds.
PAST_THE_PROBE = b''.join(b'pad/p%05d pad.0F1\\p%05d.0AB\n' % (n, n) for n in range(1, 3001))
# A line that reads as a record, which makes a file a map.
MAP_LINE = b'ok ok.0D6\r\n'

RECORDER = """#!/bin/sh
# Appends its argument count and its arguments, each ended by a NUL.
{ printf '%%d\\0' "$#"; for a in "$@"; do printf '%%s\\0' "$a"; done; } >> '%s'
"""


class HostileMapTest(unittest.TestCase):
    def setUp(self):
        if not os.access(NOVIK, os.X_OK):
            self.skipTest('novik binary not found at %s (set NOVIK)' % NOVIK)
        scratch = tempfile.TemporaryDirectory(prefix='novik-hostile-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.log = os.path.join(self.dir, 'ran.log')
        self.recorder = os.path.join(self.dir, 'record')
        with open(self.recorder, 'w') as f:
            f.write(RECORDER % self.log)
        os.chmod(self.recorder, 0o755)
        self.source = os.path.join(self.dir, 'src')
        os.mkdir(self.source)

    def novik(self, map_bytes, keys, source=None, command=None, may_be_no_map=False):
        with open(os.path.join(self.dir, 'test.map'), 'wb') as f:
            f.write(map_bytes)
        before = sorted(os.listdir(self.dir))
        result = cli.run(['test.map', source or self.source, command or self.recorder],
                         self.dir, keys=keys)
        after = sorted(n for n in os.listdir(self.dir) if n != 'ran.log')
        self.assertEqual(after, [n for n in before if n != 'ran.log'],
                         'a run made or removed files beside the map')
        if may_be_no_map and result.stderr == cli.BANNER + NO_MAP:
            self.assertEqual((result.returncode, result.stdout), (3, b''))
            return result
        self.assertIn(result.returncode, (0, 3), result.stderr[-300:])
        self.assertTrue(result.stdout.startswith(cli.ENTER_SCREEN), result.stdout[:40])
        self.assertTrue(result.stdout.endswith(cli.LEAVE_SCREEN), result.stdout[-40:])
        return result

    def runs(self):
        """The argument lists of the apply command's runs, in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, 'rb') as f:
            fields = f.read().split(b'\0')[:-1]
        runs = []
        while fields:
            count = int(fields.pop(0))
            runs.append(fields[:count])
            del fields[:count]
        return runs

    def check_screen_bytes(self, screen, planted=()):
        """The only control byte on the screen is ESC, novik's own, and no
        byte of 0x7F or above; none of the planted sequences is there."""
        self.assertLessEqual(set(b for b in screen if b < 0x20 or b >= 0x7f), {27})
        for sequence in planted:
            self.assertNotIn(sequence, screen)

    def test_random_maps(self):
        """Random bytes of every kind, then a walk over the entries that
        applies the command on some of them."""
        rng = random.Random(20261222)
        keys = [DOWN, UP, END, HOME, PGDN, PGUP, ENTER + ANY, b'q', b'\0', b'\xff']
        for number in range(25):
            alphabet = [bytes([b]) for b in range(256)] if number % 2 else \
                [b' ', b'\r\n', b'\t', b'/', b'\\', b'..', b'a', b'\x1a', b'\0', b'\x1b[']
            data = b''.join(rng.choice(alphabet) for _ in range(rng.randint(0, 4000)))
            walk = b''.join(rng.choice(keys) for _ in range(30)) + ESC
            # As it stands, the map is most often refused; after map lines
            # that fill the first 64 KiB it is browsed.
            for prefix in (b'', PAST_THE_PROBE):
                with self.subTest(number=number, prefix=len(prefix)):
                    if os.path.exists(self.log):
                        os.remove(self.log)
                    result = self.novik(prefix + data, walk, may_be_no_map=not prefix)
                    self.check_screen_bytes(result.stdout)
                    for args in self.runs():
                        self.assertEqual(len(args), 1, args)
                        self.assertTrue(args[0].startswith(os.fsencode(self.source) + b'/'), args)
                        self.assertNotIn(b'..', args[0][len(self.source):].split(b'/'))

    def test_maps_of_nul_bytes(self):
        """A NUL in the first 64 KiB makes a file no map. Past them NUL is
        no white space: NUL bytes make one word whose kept text is empty, a
        file entry without a mapped path, which is not applied."""
        for size in (1, 512, 100000):
            with self.subTest(size=size):
                result = self.novik(b'\0' * size + MAP_LINE, ENTER + ANY + ESC,
                                    may_be_no_map=True)
                self.assertEqual(result.stderr, cli.BANNER + NO_MAP)
                result = self.novik(PAST_THE_PROBE + b'\0' * size, END + ENTER + ANY + ESC)
                self.assertEqual(result.returncode, 0)
                self.assertIn(NO_PATH, result.stdout)
                self.assertIn(PAUSE, result.stdout)
                self.assertEqual(self.runs(), [])

    def test_words_of_100000_characters(self):
        """Both words are read to their end and cut: 256 characters of the
        archive path and 80 of the mapped path are kept, and the pairing of
        the later words holds."""
        long_name, long_path = b'n' * 100000, b'p' * 100000
        data = long_name + b' ' + long_path + b'\r\nshort short.1A0\r\n'
        # Relative names keep the composed line within 123 characters.
        result = self.novik(data, ENTER + ANY + DOWN + ENTER + ANY + ESC, source='src',
                            command='./record')
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.runs(), [[b'src/' + b'p' * 80], [b'src/short.1A0']])
        self.assertNotIn(b'n' * 257, result.stdout)
        self.assertIn(b'    2 short', result.stdout)

    def test_16383_and_16384_entries(self):
        result = self.novik(cli.numbered_map(16383), END + ENTER + ANY + ESC)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.runs(), [[os.fsencode(self.source) + b'/dir.1A9/file16383.123']])
        os.remove(self.log)
        result = self.novik(cli.numbered_map(16384), END + ENTER + ANY + ESC)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.runs(), [[os.fsencode(self.source) + b'/dir.1A9/file16384.123']])

    def test_lines_with_a_blank_in_every_component(self):
        """Lines of 700 KB whose every component holds a blank: each place
        where the mapped path could begin is looked at once, not the rest
        of the line again for each, so the run ends in its time limit."""
        line = b'x' + b'\\ a.123' * 100000 + b'\n'
        result = self.novik(line * 30 + MAP_LINE, END + ENTER + ANY + ESC, command='true')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b'   30 x\\ a.123', result.stdout)

    @unittest.skipIf(os.environ.get('NOVIK_REAL'), 'valgrind reads 2 GiB too slowly')
    def test_entries_past_2_gib(self):
        """A map of more than 2 GiB, most of it a hole (NUL bytes, one line
        that is an entry without a mapped path): the entries past the 2 GiB
        mark are shown and applied as themselves."""
        path = os.path.join(self.dir, 'test.map')
        with open(path, 'wb') as f:
            f.write(b'one one.14A\n' + PAST_THE_PROBE)
            f.seek((2 << 30) + 100)
            f.write(b'\nthree three.21F\nfour four.1AA\n')
        result = cli.run(['test.map', self.source, self.recorder], self.dir,
                         keys=END + UP + ENTER + ANY + DOWN + ENTER + ANY + ESC)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.runs(), [[os.fsencode(self.source) + b'/three.21F'],
                                       [os.fsencode(self.source) + b'/four.1AA']])
        self.assertIn(b' 3003 three ', result.stdout)
        self.assertIn(b' 3004 four ', result.stdout)

    def test_shell_syntax_and_dashes_in_mapped_paths(self):
        """Each mapped path reaches the command as one argument, whatever
        /bin/sh would make of it, and nothing else runs."""
        paths = [b'$(touch${IFS}ran1)', b'`touch${IFS}ran2`', b'a;touch${IFS}ran3',
                 b'b|touch${IFS}ran4',
                 b'*', b"';touch${IFS}ran5;'", b'"$HOME"', b'-rf', b'--help', b'-',
                 b'c&&touch${IFS}ran6&', b'~root', b'>ran7', b'x\\-n', b'%s\\%n']
        data = b''.join(b'name%d %s\r\n' % (n, p) for n, p in enumerate(paths)) + MAP_LINE
        keys = b''.join(ENTER + ANY + DOWN for _ in paths) + ESC
        os.mkdir(os.path.join(self.dir, '-src'))
        for source in (self.source, '-src'):
            with self.subTest(source=source):
                if os.path.exists(self.log):
                    os.remove(self.log)
                result = self.novik(data, keys, source=source)
                self.assertEqual(result.returncode, 0, result.stderr)
                prefix = os.fsencode(source if source != '-src' else './-src')
                want = [[prefix + b'/' + p.replace(b'\\', b'/')] for p in paths]
                self.assertEqual(self.runs(), want)

    def test_control_characters_are_shown_escaped(self):
        planted = [b'\x1b]0;PWNED\x07', b'\x1b[31m', b'\x1b[5;5HMOVED', b'\x9b2J', b'\x07',
                   b'\x08\x08\x08', b'\x0e', b'\x7f']
        data = b''.join(b'name%s%d path%s.%d\r\n' % (s, n, s, n)
                        for n, s in enumerate(planted)) + MAP_LINE
        keys = b''.join(DOWN for _ in planted) + ENTER + ANY + ESC
        result = self.novik(data, keys)
        self.assertEqual(result.returncode, 0)
        self.check_screen_bytes(result.stdout, planted)
        self.assertIn(b'name?]0;PWNED?0', result.stdout)

    def test_blank_before_parent_stays_in_its_record(self):
        """kippa extracts a member whose name holds a blank before "..":
        its map line is one record, whose mapped path names the file that
        kippa made below the source directory; no part of it is taken for
        a record whose mapped path climbs."""
        if not os.access(KIPPA, os.X_OK):
            self.skipTest('no kippa at %s to make the map' % KIPPA)
        archive = os.path.join(self.dir, 'forged.tar')
        with open(archive, 'wb') as f:
            f.write(tarblocks.archive(tarblocks.member(b'x ../etc/passwd', b'forged')))
        made = subprocess.run([KIPPA, 'x', 'g', '../forged.map', 'f', archive],
                              cwd=self.source, capture_output=True, start_new_session=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(os.path.join(self.dir, 'forged.map'), 'rb') as f:
            map_bytes = f.read()
        mapped = kx.map_component(8, b'x ..') + b'\\etc.13C\\' + kx.map_component(8, b'passwd')
        self.assertEqual(map_bytes, b'x ../etc/passwd ' + mapped + b'\r\n')
        result = self.novik(map_bytes, ENTER + ANY + DOWN + ENTER + ANY + ESC)
        self.assertEqual(result.returncode, 0)
        self.assertNotIn(REFUSED, result.stdout)
        made_file = os.fsencode(self.source) + b'/' + mapped.replace(b'\\', b'/')
        self.assertEqual(self.runs(), [[made_file], [made_file]])
        with open(os.path.join(os.fsencode(self.source), mapped.replace(b'\\', b'/')), 'rb') as f:
            self.assertEqual(f.read(), b'forged')

    def test_commands_that_fail_or_do_not_exist(self):
        """The outcome of a command is not used: after a failing command, a
        missing one and one killed by a signal novik pauses and goes on."""
        for command in ('false', 'no-such-command-here', 'kill -KILL $$ #', 'exit 200 #'):
            with self.subTest(command=command):
                result = self.novik(b'a a.061\r\nb b.062\r\n',
                                    ENTER + ANY + DOWN + ENTER + ANY + ESC, command=command)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.count(PAUSE), 2)
                self.assertIn(b'b.062', result.stdout)


@unittest.skipUnless(shutil.which('tmux'), 'tmux is not installed')
class HostileTerminalTest(unittest.TestCase):
    """A pager that takes the terminal, and a resize while a command runs."""

    def setUp(self):
        if not os.access(NOVIK, os.X_OK):
            self.skipTest('novik binary not found at %s (set NOVIK)' % NOVIK)
        scratch = tempfile.TemporaryDirectory(prefix='novik-hterm-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.source = os.path.join(self.dir, 'src')
        os.makedirs(os.path.join(self.source, 'docs.1A9'))
        lines = []
        for n in range(1, 26):
            with open(os.path.join(self.source, 'docs.1A9', 'file%02d.123' % n), 'w') as f:
                f.write(''.join('line %d of file %02d\n' % (k, n) for k in range(1, 100)))
            lines.append('docs/file%02d.txt docs.1A9\\file%02d.123\r\n' % (n, n))
        self.map = os.path.join(self.dir, 'docs.map')
        with open(self.map, 'w') as f:
            f.write(''.join(lines))

    def launch(self, command, width=80, height=25):
        self.pane = nt.Pane(self.dir, width, height)
        self.addCleanup(self.pane.stop)
        script = ('echo SHELL SCREEN; before=$(stty -g); "$0" "$1" "$2" "$3"; status=$?; '
                  'if [ "$(stty -g)" = "$before" ]; then echo MODES KEPT; '
                  'else echo MODES CHANGED; fi; echo "STATUS $status"; exec sleep 600')
        self.pane.start(['sh', '-c', script, NOVIK, self.map, self.source, command], self.dir)
        self.pane.wait_for(lambda rows: rows[min(height, 25)].startswith('NOVAP:'),
                           'the first screen')

    def shell_back(self):
        rows = self.pane.wait_for(lambda rows: any(r.startswith('STATUS') for r in rows[1:]),
                                  'the shell again')
        shown = [r for r in rows[1:] if r]
        self.assertEqual(shown[0], 'SHELL SCREEN')
        self.assertIn('MODES KEPT', shown)
        self.assertIn('STATUS 0', shown)

    def test_a_pager_has_the_terminal_while_it_runs(self):
        self.launch('less')
        self.pane.keys('Down', 'Enter')
        self.pane.wait_for(lambda rows: rows[1] == 'line 1 of file 02', 'the pager')
        self.pane.keys('Space')
        self.pane.wait_for(lambda rows: any(r.startswith('line 25 of file 02') for r in rows[1:]),
                           'the second page of the pager')
        self.pane.keys('q')
        self.pane.wait_for(lambda rows: rows[25] == PAUSE.decode(), 'the pause')
        self.pane.keys('x')
        rows = self.pane.wait_for(lambda rows: rows[1] == '    1 docs/file01.txt',
                                  'the list again')
        self.assertEqual(rows[21], self.source + '\\docs.1A9\\file02.123')
        self.pane.keys('Escape')
        self.shell_back()

    def test_resize_while_a_command_runs(self):
        self.launch('sleep 1; cat')
        self.pane.keys('Enter')
        time.sleep(0.3)
        self.pane.resize(100, 40)
        self.pane.wait_for(lambda rows: rows[25] == PAUSE.decode(), 'the pause')
        self.pane.resize(60, 22)
        time.sleep(0.2)
        self.pane.keys('x')
        rows = self.pane.wait_for(lambda rows: rows[1] == '    1 docs/file01.txt' and
                                  rows[22].startswith('NOVAP:'), 'the list on 60x22')
        self.assertTrue(all(len(r) <= 60 for r in rows[1:]), rows)
        self.pane.resize(80, 25)
        rows = self.pane.wait_for(lambda rows: rows[25].startswith('NOVAP:'), 'the list on 80x25')
        self.assertEqual(rows[1], '    1 docs/file01.txt')
        self.assertEqual(rows[21], self.source + '\\docs.1A9\\file01.123')
        self.pane.keys('Down')
        self.pane.wait_for(lambda rows: rows[21] == self.source + '\\docs.1A9\\file02.123',
                           'entry 2')
        self.pane.keys('Escape')
        self.shell_back()


if __name__ == '__main__':
    unittest.main()
