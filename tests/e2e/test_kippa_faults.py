"""End-to-end tests of kippa when the system fails it: a disk that runs out
of blocks or of inodes at several points (of the extraction directory, of
the map file, of the output stream), an archive that cannot be read and an
extraction directory that cannot be written.

In every case the run ends with the status and message that its cause has,
the map file holds a line for every member whose file was made, and
nothing outside the extraction directory changes. (test_kippa_failures
covers RLIMIT_FSIZE and a subdirectory that cannot be written; these tests
go on from there.)

Disks are small tmpfs mounts (root only; skipped with a message where
mounting fails), unprivileged runs go through setpriv (skipped with a
message where it cannot run kippa as nobody).
"""

import dataclasses
import errno
import gzip
import os
import unittest

import kippa_helpers as kh
from kippa_helpers import BANNER, NOBODY, Member, Start, dos_error, map_text, summary

# Where a row puts the small disk: under the extraction directory, under the
# map file's directory, under the extraction directory with the map in it,
# the output stream on /dev/full, or no disk but a limit on the size of the
# files that the run writes (ulimit -f).
ON_X, ON_MAP, ON_BOTH, DEV_FULL, FILE_SIZE = (
    "extraction directory", "map directory", "both", "/dev/full", "file size")


@dataclasses.dataclass
class FullDisk:
    name: str
    disk: str         # ON_X, ON_MAP, ON_BOTH, DEV_FULL or FILE_SIZE
    mount: object     # the tmpfs options of a disk, the size limit of FILE_SIZE
    members: list
    status: int
    stdout: bytes     # None where the output stream is /dev/full itself
    stderr: object    # bytes, a function of the files the map names, None: unchecked
    map: object       # the map file's bytes (WholeLines where it is cut), None for none
    tree: object      # the extraction directory afterwards; None: what the map names
    options: str = "x"
    # How the archive comes: from its file, through a pipe, gzipped.
    feeds: tuple = ("file",)


class WholeLines:
    """In an expected map: the first whole lines of `whole`, some but not
    all of them."""

    def __init__(self, whole):
        self.whole = whole

    def __eq__(self, got):
        return (isinstance(got, bytes) and 0 < len(got) < len(self.whole)
                and self.whole.startswith(got) and got.endswith(b"\r\n"))

    def __repr__(self):
        return "WholeLines(of %d bytes)" % len(self.whole)


def removed_after_map(kept_files, made, error, first=b""):
    """The text of a run whose map took only its first lines, `kept_files`
    of the `made` files named: after the first failure's own text, the
    map's failure with the system's text of `error` and the files removed."""
    return (BANNER + first + kh.cannot_write_map(b"{map}") + dos_error(error)
            + b"kippa: the map could not be written whole; the %d files made after its last "
              b"line are removed\n" % (made - kept_files))


DATA_100K = kh.byte_pattern(100000, 3)
FIRST_64K = kh.byte_pattern(65536, 3)
FIRST, SECOND, THIRD = (kh.byte_pattern(20000, 1), kh.byte_pattern(30000, 2),
                        kh.byte_pattern(50000, 3))
# Past the size from which the data of a member is moved whole in the kernel.
LARGE = kh.byte_pattern(3 * 1024 * 1024 + 777, 11)
MANY = [Member("directory-%03d/file-%03d.txt" % (n, n), b"%d" % n) for n in range(200)]
MANY_MAP = map_text([(m.name, kh.mapped_path(m.name)) for m in MANY])
SEVEN_K = [Member("m%03d" % n, kh.byte_pattern(7000, n)) for n in range(400)]
ALL_FEEDS = ("file", "pipe", "gzip")


FULL_DISKS = [
    # The member in hand whose file cannot be written goes, with its map
    # line: the map's last line is the last whole file's.
    FullDisk("a write taken in part", ON_X, "size=64k",
             [Member("small", b"s" * 300), Member("big", DATA_100K)],
             6, b"\nc .\nc .", BANNER + b"\n big is lost while writing\n",
             map_text([(b"small", b"small.219")]), {b"small.219": b"s" * 300},
             feeds=ALL_FEEDS),
    FullDisk("the first write of a member fails", ON_X, "size=64k",
             [Member("d/"), Member("d/first", FIRST_64K), Member("second", b"no room")],
             5, b"\nc .\nc .\nc .",
             BANNER + kh.cannot_write(b"second", b"second.27C") + dos_error(errno.ENOSPC),
             map_text([(b"d/", b"d.064\\"), (b"d/first", b"d.064\\first.228")]),
             {b"d.064": "d", b"d.064/first.228": FIRST_64K}),
    FullDisk("a later member cut inside a whole chunk", ON_X, "size=64k",
             [Member("d/"), Member("d/first", FIRST), Member("second", SECOND),
              Member("d/third", THIRD)],
             6, b"\nc ." * 4, BANNER + b"\n d/third is lost while writing\n",
             map_text([(b"d/", b"d.064\\"), (b"d/first", b"d.064\\first.228"),
                       (b"second", b"second.27C")]),
             {b"d.064": "d", b"d.064/first.228": FIRST, b"second.27C": SECOND}),
    FullDisk("a large member moved whole", ON_X, "size=1m",
             [Member("big.bin", LARGE), Member("after", b"the member after")],
             6, b"\nc .", BANNER + b"\n big.bin is lost while writing\n",
             b"", {}),
    # A tmpfs of three inodes (its root and two more): the third thing the
    # run makes fails.
    FullDisk("no inode left for a directory", ON_X, "size=64k,nr_inodes=3",
             [Member("a", b"A" * 700), Member("d/"), Member("d/e/f", b"F")],
             30, b"\nc .\nc .\nc ",
             BANNER + kh.cannot_make_dir(b"d.064\\e.065\\") + dos_error(errno.ENOSPC),
             map_text([(b"a", b"a.061"), (b"d/", b"d.064\\")]),
             {b"a.061": b"A" * 700, b"d.064": "d"}),
    FullDisk("no inode left for a file", ON_X, "size=64k,nr_inodes=3",
             [Member("d/"), Member("d/a", b"A"), Member("b", b"B")],
             40, b"\nc .\nc .\nc ",
             BANNER + kh.cannot_create(b"b", b"b.062") + dos_error(errno.ENOSPC),
             map_text([(b"d/", b"d.064\\"), (b"d/a", b"d.064\\a.061")]),
             {b"d.064": "d", b"d.064/a.061": b"A"}),
    # A map line that finds no room ends the run as any failed write does,
    # once the lines held are written out (at the end of this small run):
    # the map holds the whole lines that fitted, from the first on, and the
    # files of the lines after them are removed (their directories stay).
    FullDisk("the map's disk", ON_MAP, "size=4k", MANY,
             5, kh.expected_stdout(MANY),
             lambda kept: removed_after_map(kept, len(MANY), errno.ENOSPC),
             WholeLines(MANY_MAP), None),
    # The tree fills the disk that the map is on: the member in hand goes,
    # and the files after the map's last line make room for it.
    # Which of the two fails first depends on when the map's lines go out:
    # the status is 5 either way, and the map names what is on disk.
    FullDisk("the map and the tree on one disk", ON_BOTH, "size=2m", SEVEN_K,
             5, None, None, None, None, feeds=("file", "pipe")),
    # ulimit -f: a member larger than the limit, the map larger than it, or
    # both, a member first.
    FullDisk("ulimit -f at a member", FILE_SIZE, 1000,
             [Member("small", b"s" * 300), Member("big", DATA_100K), Member("after", b"a")],
             6, b"\nc .\nc .", BANNER + b"\n big is lost while writing\n",
             map_text([(b"small", b"small.219")]), {b"small.219": b"s" * 300},
             feeds=ALL_FEEDS),
    FullDisk("ulimit -f at the map", FILE_SIZE, 4096, MANY,
             5, kh.expected_stdout(MANY),
             lambda kept: removed_after_map(kept, len(MANY), errno.EFBIG),
             WholeLines(MANY_MAP), None, feeds=ALL_FEEDS),
    FullDisk("ulimit -f at a member, then the map", FILE_SIZE, 6000,
             MANY + [Member("big", DATA_100K)],
             6, kh.expected_stdout(MANY)[:-1] + b"\nc .",
             lambda kept: removed_after_map(kept, len(MANY) + 1, errno.EFBIG,
                                            b"\n big is lost while writing\n"),
             WholeLines(MANY_MAP), None, feeds=ALL_FEEDS),
    # A listing whose writes fail ends as any failed write does.
    FullDisk("a listing onto a full device", DEV_FULL, "",
             [Member("a.txt", b"hello")],
             5, None, BANNER + dos_error(errno.ENOSPC), None, {}, options="tv"),
]


def files_named(map_bytes):
    """The paths under the extraction directory of the files that the map's
    lines name (its directory lines left out)."""
    paths = set()
    for line in map_bytes.split(b"\r\n")[:-1]:
        mapped = line.rsplit(b" ", 1)[1]
        if not mapped.endswith(b"\\"):
            paths.add(mapped.replace(b"\\", b"/"))
    return paths


class FullDiskTest(unittest.TestCase):
    """Each row from each of its feeds, as kippa runs by default and (in the
    suite's second run) with one thread: the status and both streams as
    the row says, and the map names exactly the files on disk."""

    def setUp(self):
        kh.require_kippa(self)

    def test_table(self):
        for row in FULL_DISKS:
            for feed in row.feeds:
                with self.subTest(row.name, feed=feed):
                    self.check(row, feed)

    def check(self, row, feed):
        ws = kh.Workspace(self)
        map_path = ws.map
        preexec_fn = None
        if row.disk in (ON_X, ON_BOTH):
            kh.mount_tmpfs(self, ws.x, row.mount)
            if row.disk == ON_BOTH:
                map_path = os.path.join(ws.x, "map.txt")
        elif row.disk == ON_MAP:
            maps = os.path.join(ws.root, "maps")
            os.mkdir(maps)
            kh.mount_tmpfs(self, maps, row.mount)
            map_path = os.path.join(maps, "map.txt")
            ws.mark()
        elif row.disk == FILE_SIZE:
            preexec_fn = kh.file_size_limit(row.mount)
        elif not os.path.exists(DEV_FULL):
            self.skipTest("no /dev/full on this host")
        archive = kh.build_archive(row.members)
        if feed == "gzip":
            archive = gzip.compress(archive)
        if row.disk == DEV_FULL:
            with open(DEV_FULL, "wb") as full:
                run = ws.run(archive, options=row.options, stdout=full)
        else:
            run = ws.run(archive, options=row.options, map_path=map_path,
                         preexec_fn=preexec_fn, through_pipe=feed == "pipe")
        tree = {p: v for p, v in kh.contents(run.tree).items() if p != b"map.txt"}
        self.assertEqual(run.status, row.status, run.describe())
        if row.stderr is not None:
            stderr = row.stderr
            if callable(stderr):
                stderr = stderr(len(files_named(run.map or b"")))
            stderr = stderr.replace(b"{map}", os.fsencode(map_path))
            self.assertEqual((run.status, run.stdout, run.stderr),
                             (row.status, row.stdout, stderr), run.describe())
            self.assertEqual(run.map, row.map)
        if row.tree is not None:
            self.assertEqual(tree, row.tree)
        if run.map is not None and row.options == "x":
            files = set(p for p, v in tree.items() if v != "d")
            self.assertEqual(files, files_named(run.map), run.describe())
            self.assertTrue(run.map == b"" or run.map.endswith(b"\r\n"), run.describe())
        if row.disk == ON_MAP:
            os.remove(map_path)
        ws.check_outside(run)


class UnprivilegedTest(unittest.TestCase):
    """Runs as nobody: an archive it may not read, and an extraction
    directory it may not write."""

    def setUp(self):
        kh.require_kippa(self)
        kh.require_nobody(self)
        self.ws = kh.Workspace(self)
        os.chmod(self.ws.root, 0o755)
        # The map file is the workspace's own, made beforehand for nobody.
        with open(self.ws.map, "wb") as f:
            f.write(b"old map\r\n")
        os.chown(self.ws.map, NOBODY, NOBODY)

    def test_unreadable_archive(self):
        self.ws.write_archive(kh.build_archive([Member("a", b"A")]))
        os.chmod(self.ws.archive, 0o600)
        os.chown(self.ws.x, NOBODY, NOBODY)
        for options in ("tv", "x"):
            with self.subTest(options=options):
                run = self.ws.run(options=options, user=NOBODY)
                self.assertEqual(run.status, 3, run.describe())
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr,
                                 BANNER + kh.cannot_open(os.fsencode(self.ws.archive))
                                 + dos_error(errno.EACCES))
                # The map is emptied only once the archive is open.
                self.assertEqual(run.map, b"old map\r\n")
                self.assertEqual(run.tree, {})
                self.ws.check_outside(run)

    def test_extraction_directory_without_write_permission(self):
        """Members that go into a writable subdirectory are extracted; the
        first one that must make something in the extraction directory
        itself ends the run: 40 for a file, 30 for a directory."""
        sub = os.path.join(self.ws.x, "sub.14A")
        os.mkdir(sub)
        os.chown(sub, NOBODY, NOBODY)
        os.chmod(self.ws.x, 0o555)
        self.addCleanup(os.chmod, self.ws.x, 0o755)
        self.ws.write_archive(b"")
        self.ws.mark()
        failing = {"top": kh.cannot_create(b"top", b"top.153"),
                   "top/": kh.cannot_make_dir(b"top.153\\"),
                   "top/file": kh.cannot_make_dir(b"top.153\\")}
        for last, status in (("top", 40), ("top/", 30), ("top/file", 30)):
            with self.subTest(last=last):
                members = [Member("sub/a", b"A" * 3000), Member("sub/b/", b""),
                           Member(last, b"T")]
                self.ws.write_archive(kh.build_archive(members))
                run = self.ws.run(user=NOBODY)
                self.assertEqual(run.status, status, run.describe())
                self.assertEqual(run.stderr,
                                 BANNER + failing[last] + dos_error(errno.EACCES))
                lines = [(b"sub/a", b"sub.14A\\a.061"), (b"sub/b/", b"sub.14A\\b.062\\")]
                self.assertEqual(run.map, kh.map_text(lines))
                kh.mapped_entries_exist(self, self.ws.x, run.map, [a for a, _ in lines], run)
                self.assertEqual(kh.contents(run.tree), {
                    b"sub.14A": "d", b"sub.14A/a.061": b"A" * 3000, b"sub.14A/b.062": "d"})
                self.ws.check_outside(run)


if __name__ == "__main__":
    unittest.main()
