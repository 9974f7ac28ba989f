"""End-to-end tests of kippa's listings: t, v and the marks of x.

The archives are made here: raw header blocks (tarblocks) where a field must
hold exactly some bytes, and GNU tar as a second opinion on what an
ordinary archive holds. Every run has no controlling terminal, so no key
ends it early.
"""

import gzip
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import tarblocks
from kippa_helpers import BANNER, HERE, TIMEOUT, run, summary

TOO_SHORT = re.compile(rb'\n.+ is too short\n\Z', re.DOTALL)
NOT_TAR = re.compile(rb'\Akippa: a\.tar does not look like a tar archive\n\Z')

# Times used below, seconds since 1970 UTC.
JAN_05_1993 = 726241510    # 13:45:10
FEB_29_2000 = 951782400
MAR_01_2000 = 951868800
JAN_01_1973 = 94694400


class ListingTestCase(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix='kippa-list-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def list_archive(self, data, options='tvf', status=0):
        """Write `data` as a.tar, list it with `options`; stdout, after checking status."""
        with open(self.path('a.tar'), 'wb') as out:
            out.write(data)
        result = run([options, 'a.tar'], self.dir)
        self.assertEqual(result.returncode, status, result.stderr)
        return result


# (header fields, the long line) for the exact-bytes listing test. A link's
# size is never read past, so links carry the sizes too large for real data.
LONG_LINES = [
    (dict(name=b'src/main.c', mode=0o644, uid=100, gid=10, size=1234, mtime=JAN_05_1993),
     b'-rw-r--r-- 100/10    1234 Jan 05 13:45 1993 src/main.c'),
    (dict(name=b'docs/', typeflag=b'5', mode=0o755, mtime=FEB_29_2000),
     b'drwxr-xr-x 0/0       0 Feb 29 00:00 2000 docs/'),
    (dict(name=b'lib/libx.so', linkname=b'libx.so.1', mode=0o777, mtime=MAR_01_2000),
     b'lrwxrwxrwx 0/0       0 Mar 01 00:00 2000 lib/libx.so -> libx.so.1'),
    # A hard link shows as a link too, and so does a directory name with a link name.
    (dict(name=b'lib/hard', linkname=b'src/main.c', typeflag=b'1', mode=0o644, mtime=MAR_01_2000),
     b'lrw-r--r-- 0/0       0 Mar 01 00:00 2000 lib/hard -> src/main.c'),
    (dict(name=b'dl/', linkname=b'x', typeflag=b'5', mode=0o755),
     b'lrwxr-xr-x 0/0       0 Jan 01 00:00 1970 dl/ -> x'),
    # Only the nine permission bits show.
    (dict(name=b'none', mode=0),
     b'---------- 0/0       0 Jan 01 00:00 1970 none'),
    (dict(name=b'suid', mode=0o4755),
     b'-rwxr-xr-x 0/0       0 Jan 01 00:00 1970 suid'),
    (dict(name=b'all', mode=0o7777),
     b'-rwxrwxrwx 0/0       0 Jan 01 00:00 1970 all'),
    (dict(name=b'typed', mode=b'0100644'),
     b'-rw-r--r-- 0/0       0 Jan 01 00:00 1970 typed'),
    (dict(name=b'odd', mode=0o5252),
     b'--w-r-x-w- 0/0       0 Jan 01 00:00 1970 odd'),
    (dict(name=b'even', mode=0o525),
     b'-r-x-w-r-x 0/0       0 Jan 01 00:00 1970 even'),
    # The kind comes from the name alone, not from the type flag.
    (dict(name=b'docs', typeflag=b'5', mode=0o755),
     b'-rwxr-xr-x 0/0       0 Jan 01 00:00 1970 docs'),
    (dict(name=b'win\\', typeflag=b'5', mode=0o755),
     b'-rwxr-xr-x 0/0       0 Jan 01 00:00 1970 win\\'),
    # Ids are signed 16-bit: 65534 is -2; larger ones lose their high bits.
    (dict(name=b'nobody', uid=0o177776, gid=0o177777, mtime=JAN_01_1973),
     b'-rw-r--r-- -2/-1       0 Jan 01 00:00 1973 nobody'),
    (dict(name=b'wide', uid=70000, gid=65536 + 10, mtime=JAN_01_1973),
     b'-rw-r--r-- 4464/10       0 Jan 01 00:00 1973 wide'),
    # Sizes of eight digits or more run straight on from the gid.
    (dict(name=b'l8', linkname=b't', size=12345678),
     b'lrw-r--r-- 0/012345678 Jan 01 00:00 1970 l8 -> t'),
    (dict(name=b'l10', linkname=b't', size=b'17777777777', gid=7),
     b'lrw-r--r-- 0/7 2147483647 Jan 01 00:00 1970 l10 -> t'),
    # Sizes are unsigned and 64-bit: 2 GiB and more show as they are.
    (dict(name=b'l4g', linkname=b't', size=b'37777777776'),
     b'lrw-r--r-- 0/0 4294967294 Jan 01 00:00 1970 l4g -> t'),
    (dict(name=b'l2g', linkname=b't', size=b'20000000000'),
     b'lrw-r--r-- 0/0 2147483648 Jan 01 00:00 1970 l2g -> t'),
    # The last seconds before 2038, then times of 2**31 and more read as unsigned.
    (dict(name=b't31', mtime=2147483647),
     b'-rw-r--r-- 0/0       0 Jan 19 03:14 2038 t31'),
    (dict(name=b't32', mtime=b'20000000000'),
     b'-rw-r--r-- 0/0       0 Jan 19 03:14 2038 t32'),
    (dict(name=b't33', mtime=b'77777777777'),
     b'-rw-r--r-- 0/0       0 Feb 07 06:28 2106 t33'),
    # Names and link names of 100 bytes have no NUL: nothing behind them joins.
    (dict(name=b'n' * 100, mode=0o600),
     b'-rw------- 0/0       0 Jan 01 00:00 1970 ' + b'n' * 100),
    (dict(name=b'long', linkname=b'k' * 100),
     b'lrw-r--r-- 0/0       0 Jan 01 00:00 1970 long -> ' + b'k' * 100),
    # Behind the POSIX magic, a name split into prefix and name is joined;
    # behind GNU's magic the prefix field holds other things.
    (dict(name=b'file', prefix=b'some/deep/dir'),
     b'-rw-r--r-- 0/0       0 Jan 01 00:00 1970 some/deep/dir/file'),
    (dict(name=b'gnu', prefix=b'some/deep/dir', magic=b'ustar ', version=b' \0'),
     b'-rw-r--r-- 0/0       0 Jan 01 00:00 1970 gnu'),
    # Bytes above 127 pass unchanged; a name with a space too.
    (dict(name=b'caf\xe9 menu.txt'),
     b'-rw-r--r-- 0/0       0 Jan 01 00:00 1970 caf\xe9 menu.txt'),
]


class ExactListingTest(ListingTestCase):
    def archive(self):
        """The members of LONG_LINES, with data for each member that is no link."""
        parts = []
        for fields, _ in LONG_LINES:
            block = tarblocks.header(**fields)
            parts.append(block)
            if not fields.get('linkname'):
                size = fields.get('size', 0)
                parts.append(tarblocks.pad(b'd' * size))
        return tarblocks.archive(*parts)

    def test_long_lines(self):
        result = self.list_archive(self.archive(), 'tvf')
        lines = result.stdout.split(b'\n')
        self.assertEqual(lines[0], b'', 'a line feed comes before the first header')
        self.assertEqual(lines[-1], b'', 'the end block is read after a line feed')
        for (fields, want), got in zip(LONG_LINES, lines[1:-1]):
            self.assertEqual(got, want, 'long line of %r' % fields['name'])
        self.assertEqual(len(lines), len(LONG_LINES) + 2, result.stdout)
        count = sum(1 for fields, _ in LONG_LINES if not fields.get('linkname'))
        self.assertEqual(result.stderr, BANNER + summary(count))

    def test_v_lists_the_same_with_or_without_t(self):
        tv = self.list_archive(self.archive(), 'tvf').stdout
        vt = self.list_archive(self.archive(), 'vtf').stdout
        self.assertEqual(tv, vt)

    def test_names(self):
        result = self.list_archive(self.archive(), 'tf')
        names = [fields['prefix'] + b'/' + fields['name']
                 if fields.get('prefix') and fields.get('magic', b'ustar\0') == b'ustar\0'
                 else fields['name'] for fields, _ in LONG_LINES]
        self.assertEqual(result.stdout, b'\n' + b'\n'.join(names) + b'\n')

    def test_extraction_marks(self):
        """With x the listing follows the extraction's marks: a dot alone, or the t and v text."""
        tar = tarblocks.archive(tarblocks.member(b'd/', typeflag=b'5', mode=0o755),
                                tarblocks.member(b'd/f', b'abc', mtime=JAN_05_1993),
                                tarblocks.header(name=b'd/l', linkname=b'f', mtime=JAN_05_1993))
        cases = [
            ('x', b'\nc .\nc .\nLK c .\n'),
            ('xt', b'\nc d/\nc d/f\nLK c d/l\n'),
            ('xv', b'\nc drwxr-xr-x 0/0       0 Jan 01 00:00 1970 d/'
                   b'\nc -rw-r--r-- 0/0       3 Jan 05 13:45 1993 d/f'
                   b'\nLK c lrw-r--r-- 0/0       0 Jan 05 13:45 1993 d/l -> f\n'),
        ]
        for options, stdout in cases:
            with self.subTest(options=options):
                with tempfile.TemporaryDirectory(prefix='kippa-list-') as work:
                    with open(os.path.join(work, 'a.tar'), 'wb') as out:
                        out.write(tar)
                    result = run([options, 'g', 'm.txt', 'f', 'a.tar'], work)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, stdout)
                    self.assertEqual(result.stderr, BANNER + summary(2))

    def test_sample_archive(self):
        """The shipped sample lists every member; its sizes keep the reading in step."""
        sample = os.path.join(HERE, '..', '..', 'examples', 'sample.tar')
        if not os.path.exists(sample):
            self.skipTest('examples/sample.tar is missing')
        result = run(['tvf', os.path.abspath(sample)], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.split(b'\n')[1:-1]
        self.assertEqual(len(lines), 18, result.stdout)
        self.assertIn(b'-rw-r--r-- 100/10     600 Jan 10 13:45 1993 sample/src/main.c', lines)
        self.assertIn(b'lrwxrwxrwx 100/10       0 Jan 13 13:45 1993 sample/lib/libx.so -> libx.so.1',
                      lines)
        self.assertEqual(result.stderr, BANNER + summary(17))


class DataSizesTest(ListingTestCase):
    """Members of many sizes, listed from a file and from a pipe: every header is found."""

    def test_sizes_around_chunks_and_buffers(self):
        rng = random.Random(32256)
        sizes = [0, 1, 511, 512, 513, 32255, 32256, 32257, 64511, 64512, 65535, 65536, 65537,
                 131071, 131072, 131073, 100000, 262144 + 3]
        sizes += [rng.randrange(0, 300000) for _ in range(60)]
        sizes += [rng.randrange(0, 2000) for _ in range(60)]
        rng.shuffle(sizes)
        members = []
        for number, size in enumerate(sizes):
            data = bytes([number % 251 + 1]) * size   # no NUL: a misplaced header would show
            members.append(tarblocks.member(b'm%03d-%d' % (number, size), data))
        tar = tarblocks.archive(*members)
        want = b''.join(b'\nm%03d-%d' % (number, size) for number, size in enumerate(sizes)) + b'\n'
        with self.subTest('file'):
            result = self.list_archive(tar, 'tf')
            self.assertEqual(result.stdout, want)
            self.assertEqual(result.stderr, BANNER + summary(len(sizes)))
        with self.subTest('pipe'):
            result = run(['tf', '/dev/stdin'], self.dir, stdin=None, input=tar)
            self.assertEqual((result.returncode, result.stdout), (0, want))
            self.assertEqual(result.stderr, BANNER + summary(len(sizes)))


class PassingOverDataTest(ListingTestCase):
    """A listing of a regular file passes over member data without reading
    it; from a pipe, a device that is a pipe, or a compressed stream it reads
    the data. Whole or cut anywhere, every way gives the same output, errors
    and status."""

    SIZES = [1, 513, 70000, 3 * 1024 * 1024 + 5, 200]

    def archive(self):
        members = [tarblocks.member(b'm%d' % number, bytes([number + 1]) * size)
                   for number, size in enumerate(self.SIZES)]
        return tarblocks.archive(*members)

    def ways(self, tar):
        """(name, CompletedProcess) of `tvf` over `tar` in every way it can come."""
        path = self.path('a.tar')
        with open(path, 'wb') as out:
            out.write(tar)
        with open(self.path('a.tar.gz'), 'wb') as out:
            out.write(gzip.compress(tar, mtime=0))
        results = [('file', run(['tvf', 'a.tar'], self.dir)),
                   ('gzip', run(['tvf', 'a.tar.gz'], self.dir))]
        with open(path, 'rb') as archive:
            results.append(('/dev/stdin from the file',
                            run(['tvf', '/dev/stdin'], self.dir, stdin=archive)))
        results.append(('/dev/stdin from a pipe',
                        run(['tvf', '/dev/stdin'], self.dir, stdin=None, input=tar)))
        return results

    def test_whole_and_cut_archives(self):
        tar = self.archive()
        starts = []   # where each member's data begins
        at = 0
        for size in self.SIZES:
            starts.append(at + 512)
            at += 512 + (size + 511) // 512 * 512
        cuts = {
            'whole': len(tar),
            'without end blocks': at,
            'inside a header': starts[2] - 100,
            'in the first block of data': starts[2] + 10,
            'past the read-ahead': starts[2] + 66000,
            'deep in a large member': starts[3] + 2 * 1024 * 1024 + 1,
            'in the filler of the last block': starts[3] + self.SIZES[3] + 3,
            'one block before the end of the data': starts[3] + self.SIZES[3] // 512 * 512,
        }
        for label, cut in cuts.items():
            with self.subTest(label):
                results = self.ways(tar[:cut])
                _, first = results[0]
                if cut >= at:
                    self.assertEqual(first.returncode, 0, first.stderr)
                else:
                    self.assertEqual(first.returncode, 6, first.stderr)
                    self.assertRegex(first.stderr, TOO_SHORT)
                for name, result in results[1:]:
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (first.returncode, first.stdout, first.stderr), name)


# kippa's long line; sizes here stay below eight digits, so a blank follows the gid.
KIPPA_LINE = re.compile(rb'^(.{10}) (-?\d+)/(-?\d+) +(-?\d+) (\w{3}) (\d\d) (\d\d):(\d\d) (\d+) (.*)$',
                        re.DOTALL)
# GNU tar's long line with --numeric-owner, in UTC.
TAR_LINE = re.compile(r'^(.{10}) (\d+)/(\d+) +(\d+) (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d) (.*)$')
MONTHS = [b'Jan', b'Feb', b'Mar', b'Apr', b'May', b'Jun',
          b'Jul', b'Aug', b'Sep', b'Oct', b'Nov', b'Dec']


@unittest.skipUnless(shutil.which('tar'), 'GNU tar is not installed')
class GnuTarTest(ListingTestCase):
    """kippa lists a GNU tar archive as GNU tar itself does."""

    SIZES = [0, 1, 100, 511, 512, 513, 1024, 32255, 32256, 32257, 65000, 100000, 300001]

    def make_tree(self):
        root = self.path('tree')
        os.makedirs(os.path.join(root, 'sub', 'deeper', 'deepest'))
        os.makedirs(os.path.join(root, 'empty dir'))
        rng = random.Random(1993)
        modes = [0o644, 0o600, 0o755, 0o640, 0o4755, 0o2750, 0o444, 0o751]
        for number, size in enumerate(self.SIZES):
            directory = ['', 'sub', 'sub/deeper', 'sub/deeper/deepest'][number % 4]
            path = os.path.join(root, directory, 'file%02d+%d.dat' % (number, size))
            with open(path, 'wb') as out:
                out.write(rng.randbytes(size))
            os.chmod(path, modes[number % len(modes)])
        with open(os.path.join(root, 'sub', 'READ ME.txt'), 'wb') as out:
            out.write(b'spaces\n')
        os.symlink('sub/READ ME.txt', os.path.join(root, 'readme link'))
        os.symlink('../file00+0.dat', os.path.join(root, 'sub', 'up'))
        os.link(os.path.join(root, 'sub', 'READ ME.txt'), os.path.join(root, 'hard'))
        os.chmod(os.path.join(root, 'sub', 'deeper'), 0o700)
        return root

    def gnu_listing(self, archive):
        """(perm, uid, gid, size, date, name, link) for each member, as tar tv shows them."""
        env = dict(os.environ, TZ='UTC', LC_ALL='C')
        text = subprocess.run(['tar', '--numeric-owner', '-tvf', archive], env=env, check=True,
                              capture_output=True, timeout=TIMEOUT).stdout.decode()
        members = []
        for line in text.splitlines():
            match = TAR_LINE.match(line)
            self.assertTrue(match, 'unexpected tar line %r' % line)
            perm, uid, gid, size, year, month, day, hour, minute, rest = match.groups()
            link = None
            if perm[0] == 'l':
                rest, link = rest.split(' -> ')
            elif perm[0] == 'h':
                rest, link = rest.split(' link to ')
                perm = 'l' + perm[1:]
            # kippa shows the bare permission bits: s and t stand for an x under them.
            perm = perm[0] + ''.join({'s': 'x', 't': 'x', 'S': '-', 'T': '-'}.get(c, c)
                                     for c in perm[1:])
            date = b'%s %s %s:%s %s' % (MONTHS[int(month) - 1], day.encode(), hour.encode(),
                                        minute.encode(), year.encode())
            members.append((perm.encode(), int(uid), int(gid), int(size), date, rest.encode(),
                            link and link.encode()))
        return members

    def kippa_listing(self, archive):
        result = run(['tvf', archive], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.split(b'\n')
        self.assertEqual((lines[0], lines[-1]), (b'', b''))
        members = []
        for line in lines[1:-1]:
            match = KIPPA_LINE.match(line)
            self.assertTrue(match, 'unexpected kippa line %r' % line)
            perm, uid, gid, size, month, day, hour, minute, year, rest = match.groups()
            link = None
            if perm.startswith(b'l'):
                rest, link = rest.split(b' -> ')
            members.append((perm, int(uid), int(gid), int(size),
                            b'%s %s %s:%s %s' % (month, day, hour, minute, year), rest, link))
        return members, result.stderr

    def test_large_members_keep_their_columns_apart(self):
        """Sizes of more than 8 digits (100 MB, 4 GiB) stand apart from the ids, as in
        GNU tar's listing; the archives' data is a hole, which both seek over."""
        for size, name in ((99999999, b'most'), (100 * 1024 ** 2, b'hundred'),
                           (4 * 1024 ** 3, b'four')):
            with self.subTest(size=size):
                archive = self.path('big.tar')
                with open(archive, 'wb') as out:
                    out.write(tarblocks.header(name=name, size=b'%011o' % size, uid=b'0001750',
                                               gid=b'0000144'))
                    out.truncate(512 + (size + 511) // 512 * 512 + 1024)
                (gnu,) = self.gnu_listing(archive)
                result = run(['tvf', archive], self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                ids_and_size = b'1000/100%s%d' % (b' ' if size > 99999999 else b'', size)
                self.assertEqual(result.stdout, b'\n-rw-r--r-- %s Jan 01 00:00 1970 %s\n'
                                 % (ids_and_size, name))
                self.assertEqual(gnu[1:4], (1000, 100, size))

    def test_formats(self):
        root = self.make_tree()
        for tar_format in ('ustar', 'gnu'):
            with self.subTest(format=tar_format):
                archive = self.path('%s.tar' % tar_format)
                subprocess.run(['tar', '--format=' + tar_format, '--owner=1234', '--group=567',
                                '--mtime=1999-12-31 23:59:58 UTC', '--sort=name',
                                '-cf', archive, '-C', self.dir, 'tree'],
                               check=True, capture_output=True, timeout=TIMEOUT)
                want = self.gnu_listing(archive)
                got, stderr = self.kippa_listing(archive)
                self.assertEqual(len(got), len(want))
                for kippa_member, tar_member in zip(got, want):
                    self.assertEqual(kippa_member, tar_member)
                files = sum(1 for member in want if member[6] is None)
                self.assertEqual(stderr, BANNER + summary(files))


# The statuses a run on a well-formed command line may end with.
RUN_STATUSES = {0, 6}


def with_gnu_magic(block):
    """`block` with GNU tar's magic, which no field that is read holds."""
    return block[:257] + b'ustar  \0' + block[265:]


class HostileInputTest(ListingTestCase):
    """Damaged archives end with a status of the program's own, never a crash or a hang."""

    def check_survives(self, data, what):
        with open(self.path('a.tar'), 'wb') as out:
            out.write(data)
        for options in ('tf', 'tvf'):
            result = run([options, 'a.tar'], self.dir)
            label = '%s on %s' % (options, what)
            self.assertIn(result.returncode, RUN_STATUSES,
                          '%s: status %d (negative: a signal); stderr %r'
                          % (label, result.returncode, result.stderr[-300:]))
            self.assertTrue(result.stderr.startswith(BANNER), label)
            tail = result.stderr[len(BANNER):]
            if NOT_TAR.match(tail):
                self.assertEqual((result.returncode, result.stdout), (6, b''), label)
                continue
            # Random type flags make extension headers, whose records may warn.
            tail = re.sub(rb'\A(kippa: [^\n]*\n)*', b'', tail)
            if result.returncode == 0:
                self.assertRegex(tail, rb'\A\nprocessed \d+ file\(s\)\.\n\Z', label)
            else:
                self.assertRegex(tail, TOO_SHORT, label)
        return result

    def test_header_of_0xff_bytes(self):
        """Every numeric field is a base-256 -1: ids of -1, no size, the last
        second of 1969, no permission (the mode has no digits); name and link
        name are 100 bytes of 0xFF. The GNU magic makes it a tar header."""
        result = self.list_archive(tarblocks.archive(with_gnu_magic(b'\xff' * 512)), 'tvf')
        self.assertEqual(result.stdout, b'\nl--------- -1/-1       0 Dec 31 23:59 1969 '
                         + b'\xff' * 100 + b' -> ' + b'\xff' * 100 + b'\n')
        self.assertEqual(result.stderr, BANNER + summary(0))

    def test_header_of_digits(self):
        """A block of the digit 7: every field at its widest, the size in 64
        bits, the time read as unsigned 32 bits."""
        result = self.list_archive(with_gnu_magic(b'7' * 512) + tarblocks.end_blocks(), 'tvf')
        self.assertEqual(result.stdout, b'\nlrwxrwxrwx -1/-1 8589934591 Feb 07 06:28 2106 '
                         + b'7' * 100 + b' -> ' + b'7' * 100 + b'\n')

    def test_header_of_letters(self):
        """Letters in every field but the link name: no digit, so every number is 0 but the size."""
        block = bytearray(b'A' * 512)
        block[124:135] = b'00000001000'   # one block of data follows
        block[157] = 0                    # an empty link name: no link
        data = with_gnu_magic(bytes(block)) + b'B' * 512 + tarblocks.end_blocks()
        result = self.list_archive(data, 'tvf')
        self.assertEqual(result.stdout, b'\n---------- 0/0     512 Jan 01 00:00 1970 ' + b'A' * 100 + b'\n')
        self.assertEqual(result.stderr, BANNER + summary(1))

    def test_random_bytes(self):
        rng = random.Random(20261221)
        for number in range(40):
            length = rng.choice([1, 511, 512, 1024, 1536, 5000, 40000])
            self.check_survives(rng.randbytes(length), 'random archive %d' % number)

    def test_random_digit_headers(self):
        """Blocks of digits, spaces and NULs: fields that decode to sizes of every kind."""
        rng = random.Random(7)
        alphabet = b'0123456789    \0\0\0\xff/'
        for number in range(40):
            blocks = [bytes(rng.choice(alphabet) for _ in range(512)) for _ in range(rng.randint(1, 6))]
            self.check_survives(b''.join(blocks), 'digit archive %d' % number)

    def test_mutated_archives(self):
        """A good archive with bytes of its headers overwritten at random."""
        good = tarblocks.archive(
            tarblocks.member(b'dir/', typeflag=b'5', mode=0o755),
            tarblocks.member(b'dir/a', b'a' * 700),
            tarblocks.member(b'dir/b', b'b' * 40000),
            tarblocks.header(name=b'dir/l', linkname=b'a'),
            tarblocks.member(b'dir/c', b'c' * 3))
        header_offsets = [0, 512, 512 * 4, 512 * 84, 512 * 85]
        rng = random.Random(42)
        for number in range(60):
            data = bytearray(good)
            for _ in range(rng.randint(1, 12)):
                offset = rng.choice(header_offsets) + rng.randrange(512)
                data[offset] = rng.choice(b'0123456789\0\xff/ 7')
            if rng.random() < 0.3:
                data = data[:rng.randrange(len(data))]
            self.check_survives(bytes(data), 'mutated archive %d' % number)


if __name__ == '__main__':
    unittest.main()
