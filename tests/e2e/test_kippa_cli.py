"""End-to-end tests of kippa's command line, run driver and interrupts.

Each test runs the built binary ($KIPPA) in a fresh temporary directory on
archives that the test makes itself, and checks the exit status and both
output streams byte for byte. Every run starts in a session of its own, so
kippa has no controlling terminal and sees no key unless a test gives it a
terminal on purpose.
"""

import dataclasses
import os
import pty
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

import kippa_helpers as kh
import tarblocks
from kippa_helpers import (BANNER, KIPPA, TIMEOUT, Member, Start, not_tar, press_keys, run,
                           summary)

USAGE = (b'Usage: tar [txv|f filespec|g maptable|<num>]\n'
         b'You should supply one of b, t or x optionsand include f (filename) option\n'
         b"f file\tspecify the target archive file's name\n"
         b'g map\tspecify the global fname mapping file (must supply with extract option)\n'
         b't\tlist a table of content of an archive\n'
         b'x\textract files from archive\n'
         b'v\tverbose the file now process\n'
         b'<num>\tnum is the most length of directory name\n')
NO_SUCH_FILE = b'DOS Error: No such file or directory\n'
NEEDS_MAP = b'kippa: x needs a map file: g MAP\n'


def no_option(word):
    return b'kippa: %s is no option; to take members by name put p before each\n' % word


# One file of five bytes: what `t` lists and `x` extracts in the tables below.
A_TAR = tarblocks.archive(tarblocks.member(b'a.txt', b'hello', mtime=726241510))
A_LISTING = b'\na.txt\n'


class KippaTestCase(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix='kippa-cli-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), 'wb') as out:
            out.write(data)
        return self.path(name)

    def assertRun(self, result, status, stdout, stderr, what=''):
        """Status and both streams exactly; the message names the run."""
        label = '%s %r' % (what, result.args[1:])
        self.assertEqual(result.returncode, status, '%s: status; stderr %r' % (label, result.stderr))
        self.assertEqual(result.stdout, stdout, '%s: stdout' % label)
        self.assertEqual(result.stderr, stderr, '%s: stderr' % label)


class CommandLineTest(KippaTestCase):
    def test_option_table(self):
        """Each command line against a directory holding a.tar (and xv, also an archive)."""
        usage = BANNER + USAGE
        listed = BANNER + summary(1)
        # (arguments, status, stdout, stderr, files that must not exist afterwards)
        cases = [
            ([], 1, b'', usage, []),
            (['v', 'f', 'a.tar'], 1, b'', usage, []),
            (['v'], 1, b'', usage, []),
            (['t', 'f'], 1, b'', usage, []),
            (['tf'], 1, b'', usage, []),
            (['t'], 1, b'', usage, []),
            # f in the last argument: the path becomes absent, though an earlier f gave one.
            (['t', 'f', 'a.tar', 'f'], 1, b'', usage, []),
            (['t', 'f', 'a.tar', 'tf'], 1, b'', usage, []),
            # x without g: what is missing, then the usage, before any open; nothing is created.
            (['x', 'f', 'a.tar'], 1, b'', BANNER + NEEDS_MAP + USAGE, []),
            (['x', 'f', 'missing.tar'], 1, b'', BANNER + NEEDS_MAP + USAGE, []),
            # g without x: the map file is neither created nor touched.
            (['t', 'g', 'm.txt', 'f', 'a.tar'], 0, A_LISTING, listed, ['m.txt']),
            (['tf', 'a.tar'], 0, A_LISTING, listed, []),
            # Letters after f in the same argument are lost: fx sets no x.
            (['fx', 'a.tar'], 1, b'', usage, []),
            (['g', 'm.txt', 'fx', 'a.tar'], 1, b'', usage, ['m.txt']),
            (['t', 'fxv', 'a.tar'], 0, A_LISTING, listed, []),
            # The argument taken as the path is not read for options.
            (['t', 'f', 'xv'], 0, A_LISTING, listed, []),
            # A later f replaces an earlier one.
            (['t', 'f', 'missing.tar', 'f', 'a.tar'], 0, A_LISTING, listed, []),
            (['t', 'f', 'a.tar', 'f', 'missing.tar'], 3, b'', BANNER + kh.cannot_open(b'missing.tar') + NO_SUCH_FILE, []),
            (['t', 'f', 'missing.tar'], 3, b'', BANNER + kh.cannot_open(b'missing.tar') + NO_SUCH_FILE, []),
            # Unknown letters warn and the run goes on: a dash, upper case.
            (['-t', 'f', 'a.tar'], 0, A_LISTING, BANNER + b'Ignore unknown flag -\n' + summary(1), []),
            (['Tz-t', 'f', 'a.tar'], 0, A_LISTING,
             BANNER + b'Ignore unknown flag T\nIgnore unknown flag z\nIgnore unknown flag -\n'
             + summary(1), []),
            (['T', 'f', 'a.tar'], 1, b'', BANNER + b'Ignore unknown flag T\n' + USAGE, []),
            # Digits are options too; they change nothing in a listing.
            (['t9', '0', 'f', 'a.tar'], 0, A_LISTING, listed, []),
        ]
        for args, status, stdout, stderr, absent in cases:
            with self.subTest(args=args):
                with tempfile.TemporaryDirectory(prefix='kippa-cli-') as work:
                    for name in ('a.tar', 'xv'):
                        with open(os.path.join(work, name), 'wb') as out:
                            out.write(A_TAR)
                    before = sorted(os.listdir(work))
                    result = run(args, work)
                    self.assertRun(result, status, stdout, stderr)
                    for name in absent:
                        self.assertFalse(os.path.lexists(os.path.join(work, name)),
                                         '%r created %s' % (args, name))
                    if status != 0:
                        self.assertEqual(sorted(os.listdir(work)), before,
                                         '%r: a failed run changed the directory' % args)

    def test_refused_runs_leave_the_map_as_it_was(self):
        """The map is emptied only once the archive is open and its first
        block read: a run refused before then leaves the map file there
        byte for byte, the only record of an earlier tree's names."""
        old_map = b'important important.5A1\r\n'
        os.mkdir(self.path('sub'))
        self.write('src.zip', b'PK\x03\x04' + bytes(60))
        self.write('a.tar', A_TAR)
        # (arguments, status, stderr after the banner)
        cases = [
            (['x', 'g', 'keep.map', 'f', 'missing.tar'], 3,
             kh.cannot_open(b'missing.tar') + NO_SUCH_FILE),
            (['x', 'g', 'keep.map', 'f', 'src.zip'], 6, not_tar(b'src.zip', other='zip')),
            (['x', 'g', 'keep.map', 'f', 'sub'], 3,
             kh.cannot_open(b'sub') + b'DOS Error: Is a directory\n'),
            (['x', 'g', 'keep.map'], 1, USAGE),
            (['g', 'keep.map', 'f', 'a.tar'], 1, USAGE),
            (['x', 'f', 'a.tar', 'g'], 1, NEEDS_MAP + USAGE),
        ]
        for args, status, stderr in cases:
            with self.subTest(args=args):
                self.write('keep.map', old_map)
                self.assertRun(run(args, self.dir), status, b'', BANNER + stderr)
                with open(self.path('keep.map'), 'rb') as map_file:
                    self.assertEqual(map_file.read(), old_map)

    def test_words_that_are_no_option_groups(self):
        """A word that cannot be a group of letters is refused before anything is read or made."""
        old_map = b'old map contents\r\n'
        cases = [
            # A member name after the options: its letters (x, t) are never obeyed.
            (['t', 'g', 'm.map', 'f', 'a.tar', 'extra.txt'], no_option(b'extra.txt')),
            (['x', 'g', 'm.map', 'f', 'a.tar', 'src/lib2'], no_option(b'src/lib2')),
            (['tf', 'a.tar', './usr/bin/ls'], no_option(b'./usr/bin/ls')),
            (['x', 'g', 'm.map', 'f', 'a.tar', 'a.txt'], no_option(b'a.txt')),
            # A byte above 127 is no ASCII letter.
            ([b'T\xe9-t', 'f', 'a.tar'], no_option(b'T\xe9-t')),
            # A long option of another tar.
            (['xf', 'a.tar', 'g', 'm.map', '--directory=out'],
             b'kippa: unknown option --directory=out\n'),
            (['--list', 'f', 'a.tar'], b'kippa: unknown option --list\n'),
            # The first refused word is the one named; letters before it still warn.
            (['tq', 'f', 'a.tar', 'b c', '--x'],
             b'Ignore unknown flag q\n' + no_option(b'b c')),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                with tempfile.TemporaryDirectory(prefix='kippa-cli-') as work:
                    for name, data in (('a.tar', A_TAR), ('m.map', old_map)):
                        with open(os.path.join(work, name), 'wb') as out:
                            out.write(data)
                    result = run(args, work)
                    self.assertRun(result, 1, b'', BANNER + message)
                    self.assertEqual(sorted(os.listdir(work)), ['a.tar', 'm.map'])
                    with open(os.path.join(work, 'm.map'), 'rb') as f:
                        self.assertEqual(f.read(), old_map, '%r touched the map' % args)
        # --help wins over a refused word, wherever it stands.
        result = run(['tf', 'a.tar', 'extra.txt', '--help'], self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, BANNER))
        self.assertTrue(result.stdout.startswith(b'Usage: kippa '), result.stdout)

    def test_archive_from_a_terminal(self):
        """An archive that is a terminal is refused at once, before the map is touched."""
        self.write('m.map', b'old\r\n')
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        refused = BANNER + b'kippa: refusing to read an archive from a terminal\n'
        for args in (['tf', '-'], ['x', 'g', 'm.map', 'f', '-'], ['tf', os.ttyname(slave)]):
            with self.subTest(args=args):
                self.assertRun(run(args, self.dir, stdin=slave), 1, b'', refused)
                with open(self.path('m.map'), 'rb') as f:
                    self.assertEqual(f.read(), b'old\r\n')
        # Standard input that is no terminal is read as before.
        self.write('a.tar', A_TAR)
        with open(self.path('a.tar'), 'rb') as archive:
            self.assertRun(run(['tf', '-'], self.dir, stdin=archive), 0, A_LISTING,
                           BANNER + summary(1))

    def test_directory_option(self):
        """C DIR: the tree below DIR; the archive's and the map's paths from the start."""
        self.write('a.tar', A_TAR)
        os.mkdir(self.path('out'))
        os.symlink('out', self.path('link'))
        for target in ('out', 'link', os.path.join(self.dir, 'out')):
            with self.subTest(target=target):
                result = run(['x', 'g', 'm.map', 'f', 'a.tar', 'C', target], self.dir)
                self.assertRun(result, 0, b'\nc .\n', BANNER + summary(1))
                self.assertEqual(sorted(os.listdir(self.path('out'))), [kh.mapped_path(b'a.txt').decode()])
                self.assertEqual(sorted(os.listdir(self.dir)), ['a.tar', 'link', 'm.map', 'out'])
                with open(self.path('m.map'), 'rb') as f:
                    self.assertEqual(f.read(), kh.map_text([(b'a.txt', kh.mapped_path(b'a.txt'))]))
                os.unlink(os.path.join(self.path('out'), kh.mapped_path(b'a.txt').decode()))
        # A directory that cannot be entered ends the run before the map is touched.
        self.write('m.map', b'old\r\n')
        result = run(['x', 'g', 'm.map', 'f', 'a.tar', 'C', 'nowhere'], self.dir)
        self.assertRun(result, 30, b'', BANNER + b'kippa: cannot enter the directory nowhere\n'
                       + NO_SUCH_FILE)
        with open(self.path('m.map'), 'rb') as f:
            self.assertEqual(f.read(), b'old\r\n')
        # With t alone C changes nothing that shows.
        result = run(['t', 'C', 'out', 'f', 'a.tar'], self.dir)
        self.assertRun(result, 0, A_LISTING, BANNER + summary(1))

    def test_directory_as_archive(self):
        """A directory is no archive: opening it fails, it does not list as empty."""
        os.mkdir(self.path('sub'))
        self.assertRun(run(['tf', 'sub'], self.dir), 3, b'',
                       BANNER + kh.cannot_open(b'sub') + b'DOS Error: Is a directory\n')

    def test_archive_is_opened_before_the_map_is_created(self):
        """The archive's failure is the one reported when both would fail,
        and the map's when the archive opens."""
        os.mkdir(self.path('sub'))
        self.write('a.tar', A_TAR)
        result = run(['x', 'g', 'sub', 'f', 'missing.tar'], self.dir)
        self.assertRun(result, 3, b'', BANNER + kh.cannot_open(b'missing.tar') + NO_SUCH_FILE)
        result = run(['x', 'g', 'sub', 'f', 'a.tar'], self.dir)
        self.assertRun(result, 3, b'',
                       BANNER + kh.cannot_create_map(b'sub') + b'DOS Error: Is a directory\n')
        result = run(['x', 'g', 'nodir/m.txt', 'f', 'a.tar'], self.dir)
        self.assertRun(result, 3, b'', BANNER + kh.cannot_create_map(b'nodir/m.txt') + NO_SUCH_FILE)

    def test_directory_name_length_digit(self):
        """The last digit sets the length of mapped directory names; 0, 9 and none give 8."""
        tar = tarblocks.archive(tarblocks.member(b'abcdefghij/f', b'data'))
        # 'abcdefghij' sums to 0x3F7, 'f' to 0x066.
        cases = [
            (['x'], 'abcdefgh.3F7'),
            (['x0'], 'abcdefgh.3F7'),
            (['x9'], 'abcdefgh.3F7'),
            (['x3'], 'abc.3F7'),
            (['x37'], 'abcdefg.3F7'),
            (['x12'], 'ab.3F7'),
            (['x', '1', 'v'], 'a.3F7'),
        ]
        for options, directory in cases:
            with self.subTest(options=options):
                with tempfile.TemporaryDirectory(prefix='kippa-cli-') as work:
                    with open(os.path.join(work, 'a.tar'), 'wb') as out:
                        out.write(tar)
                    result = run([*options, 'g', 'm.txt', 'f', 'a.tar'], work)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(result.stderr.endswith(summary(1)), result.stderr)
                    self.assertEqual(sorted(os.listdir(work)), sorted(['a.tar', 'm.txt', directory]))
                    with open(os.path.join(work, directory, 'f.066'), 'rb') as data:
                        self.assertEqual(data.read(), b'data')
                    with open(os.path.join(work, 'm.txt'), 'rb') as map_file:
                        self.assertIn(b'abcdefghij/f ' + directory.encode() + b'\\f.066',
                                      map_file.read())


class ArchiveEndTest(KippaTestCase):
    """The three ways a member loop ends, and the archive that stops too soon."""

    def test_short_archives(self):
        member = tarblocks.member(b'a.txt', b'hello')
        big = tarblocks.member(b'big.bin', bytes(range(256)) * 160)   # 40960 bytes
        large = tarblocks.member(b'large.bin', b'\x01' * 1000000)
        too_short = b'\nArchive header is too short\n'
        # (name, archive bytes, status, stdout, stderr after the banner)
        cases = [
            ('empty file', b'', 0, b'', summary(0)),
            ('lone zero block', tarblocks.end_blocks(1), 0, b'\n', summary(0)),
            ('end block, then garbage', tarblocks.end_blocks(1) + b'\xff' * 700, 0, b'\n', summary(0)),
            ('no end block', member, 0, b'\na.txt', summary(1)),
            ('one end block', member + tarblocks.end_blocks(1), 0, b'\na.txt\n', summary(1)),
            ('end block is a header with a NUL first', member + b'\0' + b'x' * 511, 0,
             b'\na.txt\n', summary(1)),
            ('cut inside the first header, after its magic', member[:300], 6, b'\n', too_short),
            ('cut inside the first header, before its magic', member[:100], 6, b'',
             not_tar(b'a.tar')),
            ('cut inside a later header', member + member[:511], 6, b'\na.txt\n', too_short),
            ('a lone byte', b'a', 6, b'', not_tar(b'a.tar')),
            ('a lone NUL', b'\0', 6, b'\n', too_short),
            ('cut inside the last data block', member[:600], 6, b'\na.txt', b'\na.txt is too short\n'),
            ('cut after the header', member[:512], 6, b'\na.txt', b'\na.txt is too short\n'),
            ('cut inside a whole chunk', big[:512 + 30000], 6, b'\nbig.bin', b'\nbig.bin is too short\n'),
            ('cut after the whole chunk', big[:512 + 32256 + 1000], 6, b'\nbig.bin',
             b'\nbig.bin is too short\n'),
            ('cut before the last block', big[:-1], 6, b'\nbig.bin', b'\nbig.bin is too short\n'),
            ('whole, no end block', big, 0, b'\nbig.bin', summary(1)),
            ('cut deep inside a large member', large[:512 + 500000], 6, b'\nlarge.bin',
             b'\nlarge.bin is too short\n'),
            ('cut in the last block of a large member', large[:-100], 6, b'\nlarge.bin',
             b'\nlarge.bin is too short\n'),
            ('large member, then a header', large + member + tarblocks.end_blocks(1), 0,
             b'\nlarge.bin\na.txt\n', summary(2)),
        ]
        for name, data, status, stdout, stderr in cases:
            with self.subTest(name):
                self.write('a.tar', data)
                self.assertRun(run(['tf', 'a.tar'], self.dir), status, stdout, BANNER + stderr, name)

    def test_character_device_never_ends(self):
        """/dev/null is a device: the loop reads a header from it and finds it too short."""
        self.assertRun(run(['tf', '/dev/null'], self.dir), 6, b'\n',
                       BANNER + b'\nArchive header is too short\n')

    def test_files_and_directories_are_counted_links_are_not(self):
        tar = tarblocks.archive(
            tarblocks.member(b'f', b'12345'),
            tarblocks.member(b'd/', typeflag=b'5', mode=0o755),
            # A directory by its name alone has its data blocks read past like a file's.
            tarblocks.member(b'e/', b'e' * 1000, typeflag=b'0'),
            # A link's size is never looked at: the next block is a header.
            tarblocks.header(name=b'sym', linkname=b'f', size=5),
            tarblocks.header(name=b'hard', linkname=b'f', typeflag=b'1', size=5),
            # Only the link name makes a link: a symlink type with none is a file.
            tarblocks.header(name=b'notlink', typeflag=b'2'),
            tarblocks.member(b'g', b'67890'))
        self.write('a.tar', tar)
        self.assertRun(run(['tf', 'a.tar'], self.dir), 0,
                       b'\nf\nd/\ne/\nsym\nhard\nnotlink\ng\n', BANNER + summary(5))

    def test_count_past_16_bits(self):
        self.write('a.tar', tarblocks.archive(tarblocks.header(name=b'x') * 70000))
        result = run(['tf', 'a.tar'], self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, BANNER + summary(70000)))
        self.assertEqual(result.stdout, b'\nx' * 70000 + b'\n')

    def test_sizes_of_2_gib_and_more_are_read_whole(self):
        """A size of 2 GiB or more is read as it stands, never as a negative
        or wrapped number: on a short archive it reads to the end and fails there."""
        cases = [
            (b'37777777777', b'4294967295'),   # 2**32 - 1
            (b'77777777777', b'8589934591'),   # 2**33 - 1
            (b'20000000000', b'2147483648'),   # 2**31
            (b'40000000001', b'4294967297'),   # 2**32 + 1
        ]
        for size, shown in cases:
            with self.subTest(size=size):
                tar = tarblocks.archive(tarblocks.header(name=b'big', size=size),
                                        tarblocks.member(b'next', b'x'))
                self.write('a.tar', tar)
                self.assertRun(run(['tvf', 'a.tar'], self.dir), 6,
                               b'\n-rw-r--r-- 0/0 ' + shown + b' Jan 01 00:00 1970 big',
                               BANNER + b'\nbig is too short\n')

    def test_huge_size_ends_at_archive_end(self):
        """A size of 2 GiB - 1 on a short archive reads to its end and fails there."""
        tar = tarblocks.header(name=b'huge', size=b'17777777777') + bytes(200000)
        self.write('a.tar', tar)
        self.assertRun(run(['tf', 'a.tar'], self.dir), 6, b'\nhuge', BANNER + b'\nhuge is too short\n')


class SharedStreamTest(KippaTestCase):
    """With both streams on one pipe, as on a terminal, the texts come in the order written."""

    def test_order_on_one_stream(self):
        member = tarblocks.member(b'a.txt', b'hello')
        cases = [
            (['tf', 'a.tar'], tarblocks.archive(member), 0,
             BANNER + b'\na.txt\n' + summary(1)),
            (['-tf', 'a.tar'], member + member[:100], 6,
             BANNER + b'Ignore unknown flag -\n\na.txt\n\nArchive header is too short\n'),
            (['tf', 'a.tar'], member[:600], 6, BANNER + b'\na.txt\na.txt is too short\n'),
        ]
        for args, data, status, combined in cases:
            with self.subTest(args=args, size=len(data)):
                self.write('a.tar', data)
                result = run(args, self.dir, stderr=subprocess.STDOUT)
                self.assertEqual((result.returncode, result.stdout), (status, combined))


class PipeTest(KippaTestCase):
    """Archives read from pipes, where reads come back short."""

    def archive(self):
        members = [tarblocks.member(b'small', b'abc'),
                   tarblocks.member(b'big', bytes(range(251)) * 4000),  # 1004000 bytes
                   tarblocks.member(b'last', b'z' * 513)]
        return tarblocks.archive(*members), b'\nsmall\nbig\nlast\n', summary(3)

    def test_cat_into_dev_stdin(self):
        data, stdout, stderr = self.archive()
        path = self.write('a.tar', data)
        command = 'cat "$1" | "$2" tf /dev/stdin'
        result = subprocess.run(['sh', '-c', command, 'sh', path, KIPPA], capture_output=True,
                                timeout=TIMEOUT, start_new_session=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, stdout, BANNER + stderr))

    def test_redirected_dev_stdin(self):
        data, stdout, stderr = self.archive()
        with open(self.write('a.tar', data), 'rb') as archive:
            self.assertRun(run(['tf', '/dev/stdin'], self.dir, stdin=archive), 0, stdout, BANNER + stderr)

    def test_trickled_pipe(self):
        """Odd-sized writes with pauses: every read must still fill its whole count."""
        data, stdout, stderr = self.archive()
        with subprocess.Popen([KIPPA, 'tf', '/dev/stdin'], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True) as process:
            for number, start in enumerate(range(0, len(data), 7777)):
                process.stdin.write(data[start:start + 7777])
                process.stdin.flush()
                if number % 16 == 0:
                    time.sleep(0.01)
            process.stdin.close()
            out, err = process.stdout.read(), process.stderr.read()
            self.assertEqual(process.wait(TIMEOUT), 0, err)
        self.assertEqual((out, err), (stdout, BANNER + stderr))

    def test_named_pipe(self):
        data, stdout, stderr = self.archive()
        fifo = self.path('fifo')
        os.mkfifo(fifo)
        writer = subprocess.Popen(['sh', '-c', 'cat > "$1"', 'sh', fifo], stdin=subprocess.PIPE)
        self.addCleanup(kh.reap, writer)
        process = subprocess.Popen([KIPPA, 'tf', fifo], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        self.addCleanup(kh.reap, process)
        writer.stdin.write(data)
        writer.stdin.close()
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual((process.returncode, out, err), (0, stdout, BANNER + stderr))

    def test_pipe_cut_inside_data(self):
        data, _, _ = self.archive()
        result = subprocess.run([KIPPA, 'tf', '/dev/stdin'], input=data[:700000], capture_output=True,
                                timeout=TIMEOUT, start_new_session=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (6, b'\nsmall\nbig', BANNER + b'\nbig is too short\n'))


# The archive of the interrupt table, fed through a pipe in two parts cut in
# the middle of the data of a 4 MiB member: once the head is written and
# kippa waits on the empty pipe, it is inside that member (and has written
# every whole chunk of it that it could).
BIG = 4 << 20
BIG_DATA = kh.byte_pattern(BIG, 9)
INTERRUPTED = kh.build_archive([Member('first', b'1' * 100, mtime=708615951),
                                Member('big', BIG_DATA, mtime=726241511),
                                Member('after', b'never extracted')])
HEAD = 1024 + 512 + BIG // 2
# The times of the files that an extraction makes whole.
MTIMES = {b'first.228': 708615951, b'big.132': 726241511}

# What comes after the head: the rest of the archive, the end of the pipe,
# or nothing (the pipe stays open, so the run must end by itself).
REST, EOF, HOLD = 'rest', 'end of file', 'held open'

MAP = b'first first.228\r\nbig big.132\r\n'
WHOLE = {b'first.228': b'1' * 100, b'big.132': BIG_DATA}
CUT = {b'first.228': b'1' * 100, b'big.132': Start(BIG_DATA)}


@dataclasses.dataclass
class Interrupt:
    name: str
    options: str              # t lists, x extracts
    during: tuple             # signals sent and keys typed once kippa is inside the big member
    status: int
    stdout: bytes
    stderr: bytes
    then: str = REST          # what the pipe gives after the head
    terminal: bool = False    # a pseudo-terminal is kippa's controlling terminal
    ahead: bytes = b''        # keys typed before the run starts
    left: bytes = b''         # keys still waiting on the terminal afterwards
    map: bytes = None         # the map file afterwards (t leaves it alone)
    head: int = HEAD          # the bytes of the archive written before the signals
    tree: dict = dataclasses.field(default_factory=dict)  # the current directory afterwards


# A signal or a key ends the run after the member in hand, in the orderly
# way, a signal with the status 128 + its number; a second signal makes the
# read in hand fail, so that the run ends at once, with the status of the
# first signal. The terminal's mode is restored on every way out.
AT_ONCE = b'DOS Error: Interrupted system call\n'
# The first interrupt names the member in hand (none while a header is
# awaited); the end in order says what stopped the run.
IN_BIG = BANNER + kh.interrupted(b'big')


def stopped_in_big(signal_name):
    return IN_BIG + kh.stopped_by(signal_name, 2) + summary(2)


INTERRUPTS = [
    Interrupt('SIGINT', 't', (signal.SIGINT,),
              130, b'\nfirst\nbig', stopped_in_big(b'SIGINT')),
    Interrupt('SIGTERM', 't', (signal.SIGTERM,),
              143, b'\nfirst\nbig', stopped_in_big(b'SIGTERM')),
    Interrupt('SIGHUP', 't', (signal.SIGHUP,),
              129, b'\nfirst\nbig', stopped_in_big(b'SIGHUP')),
    Interrupt('a second signal', 't', (signal.SIGINT, signal.SIGTERM),
              130, b'\nfirst\nbig', IN_BIG + AT_ONCE, then=HOLD),
    Interrupt('end of archive on a terminal', 't', (),
              0, b'\nfirst\nbig\nafter\n', BANNER + summary(3), terminal=True),
    Interrupt('archive too short on a terminal', 't', (),
              6, b'\nfirst\nbig', BANNER + b'\nbig is too short\n', then=EOF, terminal=True),
    Interrupt('SIGTERM on a terminal', 't', (signal.SIGTERM,),
              143, b'\nfirst\nbig', stopped_in_big(b'SIGTERM'), terminal=True),
    # Waiting for the next header, or with part of a block read, ends the
    # same way.
    Interrupt('a second signal while waiting for a header', 't', (signal.SIGINT, signal.SIGTERM),
              130, b'\nfirst', BANNER + kh.interrupted() + AT_ONCE, then=HOLD, head=1024),
    Interrupt('a second signal with part of a block read', 'x', (signal.SIGHUP, signal.SIGINT),
              129, b'\nc .\nc .', IN_BIG + AT_ONCE, then=HOLD, head=HEAD + 100, map=MAP,
              tree=CUT),
    Interrupt('a second signal on a terminal', 't', (signal.SIGTERM, signal.SIGINT),
              143, b'\nfirst\nbig', IN_BIG + AT_ONCE, then=HOLD, terminal=True),
    # A key stops the run with status 2, and is left on the terminal for
    # the shell, with every key after it.
    Interrupt('a key', 't', (b'qz',),
              2, b'\nfirst\nbig', BANNER + kh.stopped_by_key(2) + summary(2), terminal=True,
              left=b'qz'),
    # A key typed before the run began is left for the shell and stops
    # nothing: the run goes on to its end.
    Interrupt('a key typed ahead', 't', (),
              0, b'\nfirst\nbig\nafter\n', BANNER + summary(3), terminal=True, ahead=b'k',
              left=b'k'),
    Interrupt('a key typed ahead and one during the run', 'x', (b'q',),
              2, b'\nc .\nc .', BANNER + kh.stopped_by_key(2) + summary(2), terminal=True,
              ahead=b'ls\n', left=b'ls\nq', map=MAP, tree=WHOLE),
    Interrupt('SIGINT while extracting', 'x', (signal.SIGINT,),
              130, b'\nc .\nc .', stopped_in_big(b'SIGINT'), map=MAP, tree=WHOLE),
    Interrupt('SIGTERM while extracting', 'x', (signal.SIGTERM,),
              143, b'\nc .\nc .', stopped_in_big(b'SIGTERM'), map=MAP, tree=WHOLE),
    # The map still holds the line of every member whose file was made.
    Interrupt('a second signal while extracting', 'x', (signal.SIGINT, signal.SIGTERM),
              130, b'\nc .\nc .', IN_BIG + AT_ONCE, then=HOLD, map=MAP,
              tree=CUT),
]


class InterruptTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)

    def test_table(self):
        for row in INTERRUPTS:
            with self.subTest(row.name):
                self.check(row)

    def check(self, row):
        ws = kh.Workspace(self)
        options = {}
        if row.terminal:
            master, slave = pty.openpty()
            self.addCleanup(os.close, master)
            self.addCleanup(os.close, slave)
            mode = termios.tcgetattr(slave)
            options['preexec_fn'] = kh.take_terminal(os.ttyname(slave))
            if row.ahead:
                press_keys(master, slave, row.ahead)
        process = subprocess.Popen([KIPPA, row.options, 'g', ws.map, 'f', '/dev/stdin'],
                                   cwd=ws.x, env=kh.KIPPA_ENV, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True, **options)
        self.addCleanup(kh.reap, process)
        try:
            process.stdin.write(INTERRUPTED[:row.head])
            process.stdin.flush()
        except BrokenPipeError:
            pass    # a key typed ahead ends the run before it reads
        kh.wait_until_reading_pipe(self, process)
        typed = len(row.ahead)
        for i, what in enumerate(row.during):
            if isinstance(what, bytes):
                typed += len(what)
                kh.type_keys(master, slave, what, typed)
            else:
                # Signals pending together are taken lowest number first;
                # the pause makes the first one sent the first one taken.
                if i > 0:
                    time.sleep(0.2)
                process.send_signal(what)
        if row.then == HOLD:
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                self.fail('kippa kept waiting for the member after a second signal')
        try:
            if row.then == REST:
                process.stdin.write(INTERRUPTED[row.head:])
            process.stdin.close()
        except BrokenPipeError:
            pass    # kippa stopped reading before the end of the archive
        out, err = process.stdout.read(), process.stderr.read()
        status = process.wait(TIMEOUT)
        self.assertEqual((status, out, err), (row.status, row.stdout, row.stderr))
        if row.terminal:
            self.assertEqual(termios.tcgetattr(slave), mode, 'terminal mode not restored')
            if row.ahead or row.during:
                ready, _, _ = select.select([slave], [], [], 0.5)
                self.assertEqual(os.read(slave, 100) if ready else b'', row.left,
                                 'keys left on the terminal')
        self.assertEqual(kh.read_map(ws.map), row.map)
        tree = kh.snapshot(ws.x)
        self.assertEqual(kh.contents(tree), row.tree)
        for path, data in row.tree.items():
            if isinstance(data, bytes):
                self.assertEqual(tree[path][2], kh.dos_time(MTIMES[path]) * 10**9,
                                 'time of %r' % path)
        ws.check_outside()

if __name__ == '__main__':
    unittest.main()
