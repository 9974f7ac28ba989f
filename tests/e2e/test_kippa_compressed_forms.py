"""End-to-end tests of the forms that each compression's format allows, as
the real tools write them, and of the decoders' memory bound.

Each row is an archive made by the tool (or a tool's stream changed where
no tool writes the form); kippa must read it exactly as the plain archive
it holds (the listing, the tree, the map, the status), or refuse it with
the status and the DOS Error line of the row. ctest runs the file with
workers and with KIPPA_THREADS=1.
"""

import os
import resource
import shutil
import struct
import subprocess
import unittest
import zlib

import kippa_helpers as kx
from kippa_helpers import Member

TIMEOUT = 120
ZSTD = shutil.which("zstd")
PZSTD = shutil.which("pzstd")
XZ = shutil.which("xz")
LZMA = shutil.which("lzma")
LZ4 = shutil.which("lz4")
GZIP = shutil.which("gzip")

MEMBERS = [
    Member("forms/", mtime=726241511),
    Member("forms/one.txt", b"the first member\n" * 3000, mtime=708615951),
    Member("forms/two.bin", kx.byte_pattern(300000, 3), mtime=951782401),
    Member("three.txt", b"alpha beta gamma\n" * 5000, mtime=1234567891),
]
PLAIN = kx.build_archive(MEMBERS)


def tool(argv, data):
    """What the tool writes for `data` on its standard input: a stream of
    unknown size, as `tar c | tool` makes it."""
    return subprocess.run(argv, input=data, capture_output=True, check=True,
                          timeout=TIMEOUT).stdout


def halves(data):
    """The archive cut in two inside a member's data, for a stream each."""
    middle = len(data) // 2 + 100
    return data[:middle], data[middle:]


def gzip_member(data, flags, reserved=0):
    """A gzip member of `data` whose header holds the fields that `flags`
    name (FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16), as the format lays them
    out; `reserved` is or-ed into the flag byte. No tool here writes FEXTRA,
    FCOMMENT or FHCRC."""
    header = bytearray(b"\x1f\x8b\x08" + bytes([flags | reserved]) +
                       struct.pack("<I", 726241510) + b"\x00\x03")
    if flags & 4:
        header += struct.pack("<H", 6) + b"AB\x02\x00hi"
    if flags & 8:
        header += b"forms.tar\x00"
    if flags & 16:
        header += b"a comment\x00"
    if flags & 2:
        header += struct.pack("<H", zlib.crc32(bytes(header)) & 0xFFFF)
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    return bytes(header) + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def zstd_skippable(variant, payload):
    return struct.pack("<II", 0x184D2A50 | variant, len(payload)) + payload


def xz_with_dictionary(stream, prop):
    """The xz stream with its first block's LZMA2 dictionary property byte
    set to `prop` (40: 4 GiB - 1) and the block header's CRC made right."""
    stream = bytearray(stream)
    start = 12
    size = (stream[start] + 1) * 4
    flags = stream[start + 1]
    at = start + 2
    for present in (0x40, 0x80):  # compressed and uncompressed size
        if flags & present:
            while stream[at] & 0x80:
                at += 1
            at += 1
    assert stream[at:at + 2] == b"\x21\x01", "one LZMA2 filter"
    stream[at + 2] = prop
    stream[start + size - 4:start + size] = struct.pack(
        "<I", zlib.crc32(bytes(stream[start:start + size - 4])))
    return bytes(stream)


def zstd_with_window(frame, window_log):
    """The zstd frame (of unknown size, so with a window byte) declaring a
    window of 2^window_log."""
    assert not frame[4] & 0x20, "not a single segment"
    return frame[:5] + bytes([(window_log - 10) << 3]) + frame[6:]


class FormsTestCase(unittest.TestCase):
    def setUp(self):
        kx.require_kippa(self)
        self.ws = kx.Workspace(self)
        self.plain = self.ws.run(PLAIN)
        self.assertEqual(self.plain.status, 0, self.plain.describe())

    def check_rows(self, rows):
        """Each row (label, bytes, None or (status, last stderr line)): read
        as the plain archive, or refused so, with no map line missing that
        was written before the failure."""
        for label, data, failure in rows:
            with self.subTest(label):
                got = self.ws.run(data)
                if failure is None:
                    self.assertEqual((got.status, got.stdout, got.stderr, got.map),
                                     (0, self.plain.stdout, self.plain.stderr,
                                      self.plain.map), got.describe())
                    self.assertEqual(got.tree, self.plain.tree)
                else:
                    status, line = failure
                    self.assertEqual(got.status, status, got.describe())
                    self.assertTrue(got.stderr.endswith(line), got.describe())
                    self.assertTrue(self.plain.map.startswith(got.map), got.describe())


@unittest.skipUnless(ZSTD and PZSTD and XZ and GZIP, "needs the xz, gzip and zstd tools")
class BetweenAndAfterStreamsTest(FormsTestCase):
    """What each format allows between streams and after the last is read;
    the archive never ends silently at a stream's end, and a stream damaged
    or cut there stays status 5 with the compression's text."""

    def test_every_allowed_form_is_read(self):
        first, second = halves(PLAIN)
        xz1, xz2 = tool([XZ, "-c"], first), tool([XZ, "-c"], second)
        zstd1, zstd2 = tool([ZSTD, "-q", "-c"], first), tool([ZSTD, "-q", "-c"], second)
        named = os.path.join(self.ws.root, "forms.tar")
        with open(named, "wb") as f:
            f.write(second)
        gzip_named = subprocess.run([GZIP, "-c", "-N", named], capture_output=True,
                                    check=True, timeout=TIMEOUT).stdout
        tape = lambda data: data + bytes(-len(data) % 10240)
        self.check_rows([
            ("xz, four NULs between streams", xz1 + bytes(4) + xz2, None),
            ("xz, streams padded to a tape's blocks", tape(xz1) + tape(xz2), None),
            ("gzip, the name and time as gzip -N writes them", gzip_member(first, 0) + gzip_named,
             None),
            ("gzip, FEXTRA", gzip_member(first, 4) + gzip_member(second, 4), None),
            ("gzip, FCOMMENT", gzip_member(first, 16) + gzip_member(second, 16), None),
            ("gzip, FHCRC", gzip_member(first, 2) + gzip_member(second, 2), None),
            ("gzip, every field", gzip_member(first, 30) + gzip_member(second, 31), None),
            ("zstd, as pzstd writes it", tool([PZSTD, "-q", "-p", "2", "-c"], PLAIN), None),
            ("zstd, skippable frames before, between and after",
             zstd_skippable(0, b"") + zstd1 + zstd_skippable(9, b"x" * 100) + zstd2 +
             zstd_skippable(15, b"end"), None),
            ("zstd, padded to a tape's blocks", tape(zstd1 + zstd2), None),
        ])

    def test_damage_at_a_boundary_stays_status_5(self):
        first, second = halves(PLAIN)
        xz1, xz2 = tool([XZ, "-c"], first), tool([XZ, "-c"], second)
        zstd1, zstd2 = tool([ZSTD, "-q", "-c"], first), tool([ZSTD, "-q", "-c"], second)
        wrong_crc = bytearray(gzip_member(second, 2))
        wrong_crc[10] ^= 1
        last_header = PLAIN.index(b"three.txt\0")
        damaged = lambda name: (5, b"DOS Error: %s data is damaged\n" % name)
        cut = lambda name: (5, b"DOS Error: %s data is cut short\n" % name)
        self.check_rows([
            ("xz, three NULs between streams", xz1 + bytes(3) + xz2, damaged(b"xz")),
            ("xz, other bytes between streams", xz1 + b"junk" + xz2, damaged(b"xz")),
            ("xz, padding, then the next stream cut", xz1 + bytes(8) + xz2[:20], cut(b"xz")),
            ("gzip, a reserved flag", gzip_member(PLAIN, 0, 0x20), damaged(b"gzip")),
            ("gzip, a reserved flag in the second member",
             gzip_member(first, 8) + gzip_member(second, 8, 0x80), damaged(b"gzip")),
            ("gzip, a wrong header CRC in the second member",
             gzip_member(first, 0) + bytes(wrong_crc), damaged(b"gzip")),
            ("gzip, the second member cut inside its header",
             gzip_member(first, 0) + gzip_member(second, 24)[:14], cut(b"gzip")),
            ("gzip, other bytes where the next member would begin",
             gzip_member(first, 0) + b"junk" + gzip_member(second, 0), damaged(b"gzip")),
            # Where the archive could end: taken as the end of the data, the
            # bytes would end it there with status 0 and a member lost.
            ("gzip, other bytes between members that end at a tar header",
             gzip_member(PLAIN[:last_header], 0) + b"junk" + gzip_member(PLAIN[last_header:], 0),
             damaged(b"gzip")),
            ("gzip, NULs, then the next member",
             gzip_member(first, 0) + bytes(4) + gzip_member(second, 0), damaged(b"gzip")),
            ("gzip, other bytes after the last member", gzip_member(PLAIN, 8) + b"junk",
             damaged(b"gzip")),
            ("zstd, NULs, then the next frame", zstd1 + bytes(4) + zstd2, damaged(b"zstd")),
            ("zstd, other bytes between frames", zstd1 + b"junk" + zstd2, damaged(b"zstd")),
            ("zstd, a skippable frame cut", zstd1 + zstd_skippable(0, b"x" * 100)[:50],
             cut(b"zstd")),
        ])


@unittest.skipUnless(LZMA and LZ4, "needs the lzma and lz4 tools")
class LzmaAndLz4Test(FormsTestCase):
    """The legacy lzma format (no magic: told by its header) and lz4's frame
    format, as their tools write them from a file and from a pipe."""

    def test_as_the_tools_write_them(self):
        path = os.path.join(self.ws.root, "forms.tar")
        with open(path, "wb") as f:
            f.write(PLAIN)

        def from_file(*argv):
            return subprocess.run([*argv, path], capture_output=True, check=True,
                                  timeout=TIMEOUT).stdout

        lzma = tool([LZMA, "-c"], PLAIN)
        lz4 = tool([LZ4, "-q", "-c"], PLAIN)
        self.check_rows([
            ("lzma", lzma, None),
            ("lzma -9e, from a file", from_file(LZMA, "-9e", "-c"), None),
            ("lzma, NULs to a tape's block", lzma + bytes(-len(lzma) % 10240), None),
            ("lz4", lz4, None),
            ("lz4, from a file, linked 64 KiB blocks, sizes and block checksums",
             from_file(LZ4, "-q", "-B4", "-BD", "-BX", "--content-size", "-c"), None),
            ("lz4, two frames and skippable frames",
             zstd_skippable(0, b"a") + tool([LZ4, "-q", "-c"], halves(PLAIN)[0]) +
             zstd_skippable(2, b"") + tool([LZ4, "-q", "-c"], halves(PLAIN)[1]), None),
            ("lz4, behind a skippable frame longer than a tar block",
             zstd_skippable(0, b"s" * 2000) + lz4, None),
            ("lzma, a second stream after the first", lzma + lzma,
             (5, b"DOS Error: lzma data is damaged\n")),
            ("lz4, other bytes after the frame", lz4 + b"junk",
             (5, b"DOS Error: lz4 data is damaged\n")),
            ("lzma, a 4 GiB dictionary", lzma[:1] + b"\xff" * 4 + lzma[5:],
             (4, b"DOS Error: lzma data needs 4097 MiB of memory, over the limit of "
                 b"256 MiB\n")),
        ])


@unittest.skipUnless(ZSTD and XZ, "needs the xz and zstd tools")
class MemoryBoundTest(FormsTestCase):
    def test_windows_up_to_the_formats_largest_are_read_and_larger_needs_refused(self):
        xz = tool([XZ, "-c"], PLAIN)
        zstd = tool([ZSTD, "-q", "-c"], PLAIN)
        self.check_rows([
            ("zstd --long=30", tool([ZSTD, "-q", "-c", "--long=30"], PLAIN), None),
            ("zstd --long=31", tool([ZSTD, "-q", "-c", "--long=31"], PLAIN), None),
            ("xz, a 192 MiB dictionary", xz_with_dictionary(xz, 31), None),
            ("xz, a 4 GiB dictionary", xz_with_dictionary(xz, 40),
             (4, b"DOS Error: xz data needs 4097 MiB of memory, over the limit of 256 MiB\n")),
            ("zstd, a 4 GiB window", zstd_with_window(zstd, 32),
             (4, b"DOS Error: zstd data needs 4096 MiB of memory, over the limit of "
                 b"2048 MiB\n")),
        ])

    @unittest.skipIf(os.environ.get("KIPPA_REAL"), "valgrind needs more than any limit allows")
    def test_memory_that_cannot_be_had_is_status_4(self):
        if kx.sanitized():
            self.skipTest("a sanitizer build reserves more than any limit allows")
        xz = xz_with_dictionary(tool([XZ, "-c"], PLAIN), 31)
        limit = 160 << 20

        def small_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        got = self.ws.run(xz, preexec_fn=small_address_space)
        self.assertEqual(got.status, 4, got.describe())
        self.assertTrue(got.stderr.endswith(b"DOS Error: not enough memory for xz data\n"),
                        got.describe())


if __name__ == "__main__":
    unittest.main()
