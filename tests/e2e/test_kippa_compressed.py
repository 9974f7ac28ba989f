"""End-to-end tests of compressed archives: gzip (also several members one
after another), bzip2, xz, zstd, legacy lzma and lz4, recognised from their first bytes with
no option, from a file and from a pipe (f /dev/stdin).

A compressed archive must read exactly as the archive it holds: the
listings, the tree, the map and the status are those of the plain archive,
and its names are those GNU tar lists from the same compressed file. A
stream cut short or damaged ends the run with status 5 and a DOS Error line
naming the compression, with the map lines written so far kept; it is never
taken for the end of the archive. A plain archive whose first member's name
begins with a compression's magic bytes stays plain.

Until kippa reads compressed archives the tests that need it skip
themselves (the probe: `kippa tf` of a small .tar.gz must list its member).
"""

import bz2
import gzip
import lzma
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import tarblocks
import kippa_helpers as kx
from kippa_helpers import Member

TIMEOUT = 120
ZSTD = shutil.which("zstd")
LZ4 = shutil.which("lz4")
GNU_TAR = shutil.which("tar")


def zstd_compress(data):
    """A zstd stream as the zstd tool writes it by default (with its
    content checksum)."""
    return subprocess.run([ZSTD, "-q", "-c"], input=data, capture_output=True,
                          check=True, timeout=TIMEOUT).stdout


def gzip_two_members(data):
    """The archive as two gzip members one after the other, cut inside a
    member's data, as `cat a.gz b.gz` or a parallel gzip writes them."""
    half = len(data) // 2 + 100
    return gzip.compress(data[:half], 6) + gzip.compress(data[half:], 6)


def lz4_compress(data):
    """An lz4 frame as the lz4 tool writes it from a pipe (with its content
    checksum), in 64 KiB blocks, so that a frame cut short still gives out
    the blocks before the cut."""
    return subprocess.run([LZ4, "-q", "-B4", "-c"], input=data, capture_output=True,
                          check=True, timeout=TIMEOUT).stdout


# (name in messages, compressor); zstd and lz4 only where their tools are
# there. The legacy lzma format as the lzma tool writes it.
COMPRESSIONS = [
    ("gzip", lambda data: gzip.compress(data, 6)),
    ("bzip2", bz2.compress),
    ("xz", lzma.compress),
    ("zstd", zstd_compress),
    ("lzma", lambda data: lzma.compress(data, format=lzma.FORMAT_ALONE)),
    ("lz4", lz4_compress),
]


def text(size, seed):
    """Words and line ends: data that compresses."""
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"tar\n", b"kippa", b"map"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


# Larger than a bzip2 block (900 kB), so that a stream cut in its second
# half still gives out its first block; random members, which do not
# compress, sit in the middle and at the end.
_rng = random.Random(77)
MEMBERS = [
    Member("docs/", mtime=726241511),
    Member("docs/one.txt", text(50000, 1), mtime=708615951),
    Member("docs/two.bin", _rng.randbytes(700000), mtime=951782401),
    Member("three.txt", text(300000, 2), mtime=1234567891),
    Member("empty", b"", mtime=1600000001),
    Member("four.bin", _rng.randbytes(400000), mtime=1300000011),
]
PLAIN = kx.build_archive(MEMBERS)


def run_kippa(args, cwd, stdin_data=None):
    """kippa with `args` in `cwd`, no terminal; with `stdin_data`, its
    standard input is a pipe that a writer process fills with those bytes
    (so that kippa reads a real pipe, not a file)."""
    if stdin_data is None:
        return subprocess.run([kx.KIPPA, *args], cwd=cwd, env=kx.KIPPA_ENV,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT, start_new_session=True)
    feed = tempfile.NamedTemporaryFile(prefix="kippa-feed-", delete=False)
    try:
        with feed:
            feed.write(stdin_data)
        writer = subprocess.Popen(["cat", feed.name], stdout=subprocess.PIPE)
        try:
            return subprocess.run([kx.KIPPA, *args], cwd=cwd, env=kx.KIPPA_ENV,
                                  stdin=writer.stdout, capture_output=True,
                                  timeout=TIMEOUT, start_new_session=True)
        finally:
            writer.stdout.close()
            writer.wait(timeout=TIMEOUT)
    finally:
        os.unlink(feed.name)


class CompressedTestCase(unittest.TestCase):
    def setUp(self):
        kx.require_kippa(self)
        self.ws = kx.Workspace(self)

    def cases(self):
        """(label, compressed bytes, compression name) for each compression
        whose tools are here."""
        for name, compress in COMPRESSIONS:
            if (name == "zstd" and not ZSTD) or (name == "lz4" and not LZ4):
                continue
            yield name, compress(PLAIN), name
        yield "gzip, two members", gzip_two_members(PLAIN), "gzip"

    def extract(self, data, through_pipe):
        """`kippa x` of `data` in a fresh extraction directory, from the
        archive file or from a pipe; a kx.Run."""
        shutil.rmtree(self.ws.x)
        os.mkdir(self.ws.x)
        if os.path.exists(self.ws.map):
            os.unlink(self.ws.map)
        if through_pipe:
            result = run_kippa(["x", "g", self.ws.map, "f", "/dev/stdin"], self.ws.x, data)
        else:
            self.ws.write_archive(data)
            result = run_kippa(["x", "g", self.ws.map, "f", self.ws.archive], self.ws.x)
        with open(self.ws.map, "rb") as f:
            map_bytes = f.read()
        return kx.Run(result.returncode, result.stdout, result.stderr, map_bytes,
                      kx.snapshot(self.ws.x))

    def listing(self, data, options, through_pipe):
        if through_pipe:
            return run_kippa([options, "/dev/stdin"], self.ws.root, data)
        self.ws.write_archive(data)
        return run_kippa([options, self.ws.archive], self.ws.root)


class ReadAsThePlainArchiveTest(CompressedTestCase):
    def test_listings_match_the_plain_archive_and_gnu_tar(self):
        plain = {options: self.listing(PLAIN, options, False) for options in ("tf", "tvf")}
        for options, result in plain.items():
            self.assertEqual(result.returncode, 0, result.stderr)
        for label, data, _ in self.cases():
            # GNU tar does not recognise lz4 by itself, and lzma only by
            # the file's suffix.
            if GNU_TAR and label != "lz4":
                path = os.path.join(self.ws.root, "gnu.tar." + label.split(",")[0])
                with open(path, "wb") as out:
                    out.write(data)
                gnu = subprocess.run([GNU_TAR, "-tf", path], capture_output=True,
                                     timeout=TIMEOUT)
                self.assertEqual(gnu.returncode, 0, (label, gnu.stderr))
                want_names = gnu.stdout.splitlines()
            else:
                want_names = [m.name for m in MEMBERS]
            for through_pipe in (False, True):
                for options in ("tf", "tvf"):
                    with self.subTest(compression=label, pipe=through_pipe, options=options):
                        result = self.listing(data, options, through_pipe)
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         (0, plain[options].stdout, plain[options].stderr))
                        if options == "tf":
                            self.assertEqual([line for line in result.stdout.split(b"\n") if line],
                                             want_names)

    def test_extraction_matches_the_plain_archive(self):
        want = self.extract(PLAIN, False)
        self.assertEqual(want.status, 0, want.describe())
        self.assertEqual(want.map.count(b"\r\n"), len(MEMBERS))
        for label, data, _ in self.cases():
            for through_pipe in (False, True):
                with self.subTest(compression=label, pipe=through_pipe):
                    got = self.extract(data, through_pipe)
                    self.assertEqual((got.status, got.stdout, got.stderr, got.map),
                                     (want.status, want.stdout, want.stderr, want.map),
                                     got.describe())
                    self.assertEqual(got.tree, want.tree)


class BrokenStreamTest(CompressedTestCase):
    """A cut stream fails where it ends. A changed last byte (part of each
    compression's closing check: the gzip trailer, the bzip2 stream CRC, the
    xz footer, the zstd checksum) shows only at the stream's end, after the
    tar data has ended whole, and must not pass for the end either."""

    def check_failure(self, run, name, fault):
        self.assertEqual(run.status, 5, run.describe())
        self.assertTrue(run.stderr.startswith(kx.BANNER), run.describe())
        self.assertTrue(run.stderr.endswith(b"DOS Error: %s data is %s\n" % (name.encode(), fault)),
                        run.describe())
        self.assertNotIn(b"processed", run.stderr, run.describe())

    def test_cut_and_damaged_streams_end_with_status_5_keeping_the_map(self):
        full = self.extract(PLAIN, False)
        full_lines = full.map.split(b"\r\n")[:-1]
        for label, data, name in self.cases():
            cut = data[:len(data) * 3 // 4]
            damaged = data[:-1] + bytes([data[-1] ^ 0x80])
            for fault, broken, least_lines in ((b"cut short", cut, 3),
                                               (b"damaged", damaged, len(MEMBERS))):
                for through_pipe in (False, True):
                    with self.subTest(compression=label, fault=fault, pipe=through_pipe):
                        run = self.extract(broken, through_pipe)
                        self.check_failure(run, name, fault)
                        lines = run.map.split(b"\r\n")
                        self.assertEqual(lines[-1], b"", run.describe())
                        lines = lines[:-1]
                        self.assertGreaterEqual(len(lines), least_lines, run.describe())
                        self.assertEqual(lines, full_lines[:len(lines)], run.describe())
                        # The members before the cut are there whole.
                        for member in MEMBERS[1:least_lines - 1]:
                            path = kx.mapped_path(member.name).replace(b"\\", b"/")
                            self.assertEqual(run.tree[path], full.tree[path])

    def test_a_listing_of_a_cut_stream_fails_too(self):
        for label, data, name in self.cases():
            with self.subTest(compression=label):
                result = self.listing(data[:len(data) // 2], "tvf", False)
                self.assertEqual(result.returncode, 5, result.stderr)
                self.assertTrue(result.stderr.endswith(
                    b"DOS Error: %s data is cut short\n" % name.encode()), result.stderr)


def xz_blocks(data):
    """An xz stream in blocks of 256 KiB, as `xz -T0` writes large files in
    blocks whose sizes it records, so that they can be decoded apart."""
    return subprocess.run(["xz", "-q", "-c", "-T2", "--block-size=262144"], input=data,
                          capture_output=True, check=True, timeout=TIMEOUT).stdout


def bzip2_streams(data):
    """The archive as three bzip2 streams one after another, as parallel
    compressors write them."""
    third = len(data) // 3 + 77
    return b"".join(bz2.compress(data[at:at + third], 9) for at in range(0, len(data), third))


def faults(data):
    """(name, bytes) for the stream broken at every place: a bit flipped in
    the header, in the middle, in the closing check and in the last byte,
    and the stream cut in its header, in the middle and just before its
    end."""
    size = len(data)
    for name, at in (("header", 4), ("header", 12), ("early", size // 5), ("middle", size // 2),
                     ("late", size * 4 // 5), ("check", size - 9), ("check", size - 5),
                     ("end", size - 1)):
        yield "%s byte %d flipped" % (name, at), data[:at] + bytes([data[at] ^ 0x10]) + data[at + 1:]
    for name, at in (("header", 3), ("header", 11), ("middle", size // 2), ("end", size - 4),
                     ("end", size - 1)):
        yield "cut in the %s at %d" % (name, at), data[:at]


class OneThreadAndAllAgreeTest(CompressedTestCase):
    """Decoded on threads of their own (xz's blocks and bzip2's over every
    processor), the streams give what one thread gives: sound ones, and
    ones broken at every place, end with the same status, streams, map and
    tree under KIPPA_THREADS=1 and by default."""

    def run_with(self, data, threads):
        shutil.rmtree(self.ws.x)
        os.mkdir(self.ws.x)
        if os.path.exists(self.ws.map):
            os.unlink(self.ws.map)
        env = dict(kx.KIPPA_ENV)
        env.pop("KIPPA_THREADS", None)
        if threads is not None:
            env["KIPPA_THREADS"] = threads
        since = time.time_ns() - 2 * 10**9
        result = subprocess.run([kx.KIPPA, "x", "g", self.ws.map, "f", self.ws.archive],
                                cwd=self.ws.x, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        # No map where the archive was refused at its first block.
        map_bytes = kx.read_map(self.ws.map)
        # Files whose time the run did not set keep the time they were made.
        tree = {path: (entry[0], entry[1], "now" if entry[2] >= since else entry[2])
                if entry[0] == "f" else entry
                for path, entry in kx.snapshot(self.ws.x).items()}
        return (result.returncode, result.stdout, result.stderr, map_bytes, tree)

    def forms(self):
        yield from ((label, data) for label, data, _ in self.cases())
        yield "bzip2 -1, 100 kB blocks", bz2.compress(PLAIN, 1)
        yield "bzip2, three streams", bzip2_streams(PLAIN)
        if shutil.which("xz"):
            yield "xz in blocks", xz_blocks(PLAIN)

    def test_every_form_sound_and_broken_ends_alike_on_one_thread_and_on_all(self):
        for label, data in self.forms():
            for fault, broken in [("sound", data), *faults(data)]:
                with self.subTest(compression=label, fault=fault):
                    self.ws.write_archive(broken)
                    one = self.run_with(broken, "1")
                    every = self.run_with(broken, None)
                    self.assertEqual(every[:4], one[:4], kx.Run(*one).describe())
                    self.assertEqual(every[4], one[4])
                    if fault == "sound":
                        self.assertEqual(one[0], 0, kx.Run(*one).describe())


class PlainArchiveWithAMagicTest(unittest.TestCase):
    """A first header whose checksum is right is tar, whatever its first
    bytes; these pass with or without compressed reading."""

    def setUp(self):
        kx.require_kippa(self)
        self.ws = kx.Workspace(self)

    def test_first_names_that_begin_with_a_magic_stay_plain(self):
        # The NUL that ends the xz magic is the name field's filler.
        names = [b"BZh91AY&SY", b"\x1f\x8b\x08\x08name", b"\xfd7zXZ", b"\x28\xb5\x2f\xfdzstd"]
        for first in names:
            with self.subTest(first=first):
                data = tarblocks.archive(tarblocks.member(first, b"first member\n", mtime=726241510),
                                         tarblocks.member(b"second", b"2", mtime=726241510))
                self.ws.write_archive(data)
                result = run_kippa(["tf", self.ws.archive], self.ws.root)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, b"\n" + first + b"\nsecond\n")
                for through_pipe in (False, True):
                    if through_pipe:
                        run = run_kippa(["x", "g", self.ws.map, "f", "/dev/stdin"], self.ws.x, data)
                    else:
                        run = run_kippa(["x", "g", self.ws.map, "f", self.ws.archive], self.ws.x)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    with open(self.ws.map, "rb") as f:
                        self.assertEqual(f.read().split(b"\r\n")[0],
                                         first + b" " + kx.mapped_path(first))


if __name__ == "__main__":
    unittest.main()
