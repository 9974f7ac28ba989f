"""End-to-end tests of extraction (kippa x): the tree on disk, file contents
and times, link members, the progress marks, the map file and collisions.
"""

import calendar
import os
import unittest

import kippa_helpers as kh
from kippa_helpers import (BANNER, Member, Workspace, build_archive, byte_pattern,
                           contents, dos_time, expected_stdout, map_text, mapped_path,
                           require_kippa, summary)


# The member table of the extraction step, in the safe form, in one archive.
TABLE = [
    (Member("docs/", mtime=726241511), b"docs.1A9\\"),
    (Member("docs/readme.txt", b"read me\n", mtime=708615951),
     b"docs.1A9\\readmetx.3FC"),
    (Member("readme", b"top readme " * 100, mtime=726241510), b"readme.26E"),
    (Member("a/b/"), b"a.061\\b.062\\"),
    (Member("./x", b"x" * 512, mtime=951782401), b".\\x.078"),
    (Member("a\\", b"back slash", mtime=951868799), b"a.061\\a.061"),
    (Member("lnk", link="target", mtime=725846401), b"lnk.145"),
]

TABLE_TREE = {
    b"docs.1A9": "d",
    b"docs.1A9/readmetx.3FC": b"read me\n",
    b"readme.26E": b"top readme " * 100,
    b"a.061": "d",
    b"a.061/b.062": "d",
    b"x.078": b"x" * 512,
    b"a.061/a.061": b"back slash",
    b"lnk.145": b"target",
}

TABLE_TIMES = {
    b"docs.1A9/readmetx.3FC": calendar.timegm((1992, 6, 15, 13, 45, 50)),
    b"readme.26E": calendar.timegm((1993, 1, 5, 13, 45, 10)),
    b"x.078": calendar.timegm((2000, 2, 29, 0, 0, 0)),
    b"a.061/a.061": calendar.timegm((2000, 2, 29, 23, 59, 58)),
    b"lnk.145": calendar.timegm((1993, 1, 1, 0, 0, 0)),
}


class MemberTableTest(unittest.TestCase):
    def setUp(self):
        require_kippa(self)
        self.ws = Workspace(self)
        self.members = [m for m, _ in TABLE]

    def test_table_tree_map_marks_and_times(self):
        run = self.ws.run(build_archive(self.members))
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stdout, expected_stdout(self.members))
        self.assertEqual(run.stderr, BANNER + summary(6))
        self.assertEqual(run.map, map_text((m.name, p) for m, p in TABLE))
        self.assertEqual(contents(run.tree), TABLE_TREE)
        for path, when in TABLE_TIMES.items():
            self.assertEqual(run.tree[path][2], when * 10**9,
                             "time of %r" % path)
        self.ws.check_outside(run)

    def test_listing_follows_the_marks(self):
        run = self.ws.run(build_archive(self.members), options="xt")
        want = b"".join(b"\n" + (b"LK " if m.is_link else b"") + b"c " + m.name
                        for m in self.members) + b"\n"
        self.assertEqual(run.stdout, want)
        self.assertEqual(run.status, 0, run.describe())

    def test_long_listing_follows_the_marks(self):
        members = [Member("src/main.c", b"m" * 1234, mtime=726241510),
                   Member("lib/libx.so", link="libx.so.1", mtime=951868800,
                          mode=0o777)]
        run = self.ws.run(build_archive(members), options="xv")
        self.assertEqual(
            run.stdout,
            b"\nc -rw-r--r-- 0/0    1234 Jan 05 13:45 1993 src/main.c"
            b"\nLK c lrwxrwxrwx 0/0       0 Mar 01 00:00 2000 lib/libx.so"
            b" -> libx.so.1\n")
        self.assertEqual(run.map, map_text([
            (b"src/main.c", b"src.148\\mainc.236"),
            (b"lib/libx.so", b"lib.137\\libxso.2BF")]))

    def test_directory_name_length_shortens_directories_only(self):
        members = [Member("docs/readme.txt", b"r"), Member("usr/local/lib/"),
                   Member("usr/local/lib/libraries.a", b"L")]
        run = self.ws.run(build_archive(members), options="x3")
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.map, map_text([
            (b"docs/readme.txt", b"doc.1A9\\readmetx.3FC"),
            (b"usr/local/lib/", b"usr.15A\\loc.20B\\lib.137\\"),
            (b"usr/local/lib/libraries.a", b"usr.15A\\loc.20B\\lib.137\\librarie.44C")]))
        self.assertEqual(contents(run.tree), {
            b"doc.1A9": "d", b"doc.1A9/readmetx.3FC": b"r",
            b"usr.15A": "d", b"usr.15A/loc.20B": "d",
            b"usr.15A/loc.20B/lib.137": "d",
            b"usr.15A/loc.20B/lib.137/librarie.44C": b"L"})

    def test_no_symbolic_link_is_ever_made(self):
        members = [Member("d/"), Member("d/sym", link="../../../etc/passwd"),
                   Member("hard", link="d/sym", hard=True),
                   Member("d/sym2", link="/"),
                   Member("after", b"data after links")]
        run = self.ws.run(build_archive(members))
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(contents(run.tree), {
            b"d.064": "d",
            b"d.064/sym.159": b"../../../etc/passwd",
            b"hard.19F": b"d/sym",
            b"d.064/sym2.18B": b"/",
            b"after.212": b"data after links"})
        self.assertEqual(run.stderr, BANNER + summary(2))
        self.ws.check_outside(run)


class FileTimeTest(unittest.TestCase):
    """Every extracted file carries the member's time as universal time in
    two-second units, also after large data writes and for the last file,
    which is only closed at the end of the run."""

    CASES = [
        ("1992-06-15 13:45:51", 708615951, 100000),
        ("epoch", 0, 1),
        ("1979-12-31 23:59:59", 315532799, 0),
        ("1980-01-01 00:00:01", 315532801, 513),
        ("2038-01-19 03:14:07", 2147483647, 32257),
        ("2^31: 2038-01-19 03:14:08", 2**31, 32256),
        ("2^32-1: 2106-02-07 06:28:15", 2**32 - 1, 511),
        ("1993-01-05 13:45:10", 726241510, 65536),
    ]

    def test_times_survive_writes_and_close(self):
        require_kippa(self)
        ws = Workspace(self)
        members = [Member("t%d" % i, byte_pattern(size, i), mtime=mtime)
                   for i, (_, mtime, size) in enumerate(self.CASES)]
        members.insert(3, Member("lnk", link="t0", mtime=708615951))
        run = ws.run(build_archive(members))
        self.assertEqual(run.status, 0, run.describe())
        for m in members:
            path = mapped_path(m.name)
            self.assertIn(path, run.tree, run.describe())
            self.assertEqual(run.tree[path][1], m.link or m.data, m.name)
            got = run.tree[path][2]
            self.assertEqual(got, dos_time(m.mtime) * 10**9,
                             "%r: time %r, want %r" % (
                                 m.name, got / 1e9, dos_time(m.mtime)))

    def test_known_dates(self):
        self.assertEqual(dos_time(2**31), calendar.timegm((2038, 1, 19, 3, 14, 8)))
        self.assertEqual(dos_time(2**32 - 1),
                         calendar.timegm((2106, 2, 7, 6, 28, 14)))
        self.assertEqual(dos_time(0), calendar.timegm((1980, 1, 1, 0, 0, 0)))


class DirectoryTimeTest(unittest.TestCase):
    """Every directory member's directory ends with the member's time in
    two-second units, set once nothing more is written into it, with
    worker threads and with one; a directory with no member of its own
    keeps the time of the run."""

    def test_directories_get_their_members_times(self):
        require_kippa(self)
        # Files enough in each directory for the workers to make them.
        files = lambda top, mtime: [Member(top + "f%02d" % i, b"%d" % i, mtime=mtime)
                                    for i in range(30)]
        members = ([Member("./", mtime=1000000001), Member("d/", mtime=708615951)]
                   + files("d/", 1500000000)
                   + [Member("d/sub/", mtime=315532799)] + files("d/sub/", 1500000000)
                   # A later member of the same directory wins.
                   + [Member("e/", mtime=1100000000), Member("e/", mtime=1200000001)]
                   + files("e/", 1500000000) + files("implied/deep/", 1500000000)
                   # Written into after their members, by the same walk.
                   + [Member("d/late", b"late", mtime=1500000000),
                      Member("e/sub/late", b"late", mtime=1500000000)])
        on_disk = lambda name: mapped_path(name).replace(b"\\", b"/").rstrip(b"/")
        want = {b".": dos_time(1000000001), on_disk(b"d/"): dos_time(708615951),
                on_disk(b"d/sub/"): dos_time(315532799), on_disk(b"e/"): dos_time(1200000001)}
        data = build_archive(members)
        for threads in (None, 1):
            with self.subTest(threads=threads):
                ws = Workspace(self)
                started = int(os.stat(ws.x).st_mtime)
                run = ws.run(data, env=kh.threads_env(threads))
                self.assertEqual((run.status, run.stderr), (0, BANNER + summary(len(members))),
                                 run.describe())
                for path, mtime in want.items():
                    got = os.stat(os.path.join(ws.x, os.fsdecode(path))).st_mtime_ns
                    self.assertEqual(got, mtime * 10**9,
                                     "%r: %r, want %r" % (path, got / 1e9, mtime))
                for path in map(on_disk, (b"implied/", b"implied/deep/", b"e/sub/")):
                    got = os.stat(os.path.join(ws.x, os.fsdecode(path))).st_mtime
                    self.assertGreaterEqual(got, started - 2, path)

    def test_a_directory_that_cannot_be_dated_is_warned_of(self):
        """A directory member whose directory another user owns, as an
        extraction into an existing tree meets it: the files are made, the
        time cannot be set, and the run says so and ends with status 2."""
        require_kippa(self)
        if os.geteuid() != 0:
            self.skipTest("needs root to run kippa as another user")
        ws = Workspace(self)
        os.chown(ws.x, kh.NOBODY, kh.NOBODY)
        os.chown(ws.root, kh.NOBODY, kh.NOBODY)
        os.mkdir(os.path.join(ws.x, "d.064"), 0o777)
        os.chmod(os.path.join(ws.x, "d.064"), 0o777)
        ws.mark()
        run = ws.run(build_archive([Member("d/", mtime=708615951),
                                    Member("d/f", b"F", mtime=708615951)]), user=kh.NOBODY)
        self.assertEqual(run.status, 2, run.describe())
        self.assertEqual(run.stderr, BANNER + b"kippa: cannot set the time of the directory "
                         b"d.064\\: Operation not permitted\n" + summary(2))
        self.assertEqual(contents(run.tree), {b"d.064": "d", b"d.064/f.066": b"F"})


class ReplaceAndCollideTest(unittest.TestCase):
    def setUp(self):
        require_kippa(self)
        self.ws = Workspace(self)

    def test_collision_stores_a_variant_naming_both(self):
        members = [Member("documentab", b"first, longer content"),
                   Member("documentba", b"second"),
                   Member("sub/documentab", b"other directory: no collision"),
                   Member("c:/a/b", b"lower drive"),
                   Member("C:/a/b", b"upper drive")]
        run = self.ws.run(build_archive(members))
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.map, map_text([
            (b"documentab", b"document.422"),
            (b"documentba", b"docume~1.422"),
            (b"sub/documentab", b"sub.14A\\document.422"),
            (b"c:/a/b", b"a.061\\b.062"),
            (b"C:/a/b", b"a.061\\b~1.062")]))
        self.assertEqual(run.stderr, BANNER
                         + b"kippa: documentba is stored as docume~1.422: "
                           b"document.422 holds documentab\n"
                         + b'kippa: removing drive part "c:" from member names\n'
                         + b'kippa: removing leading "/" from member names\n'
                         + b"kippa: C:/a/b is stored as a.061\\b~1.062: "
                           b"a.061\\b.062 holds c:/a/b\n"
                         + summary(5))
        self.assertEqual(contents(run.tree), {
            b"document.422": b"first, longer content",
            b"docume~1.422": b"second",
            b"sub.14A": "d",
            b"sub.14A/document.422": b"other directory: no collision",
            b"a.061": "d",
            b"a.061/b.062": b"lower drive",
            b"a.061/b~1.062": b"upper drive"})

    def test_files_present_before_the_run_are_replaced_silently(self):
        with open(os.path.join(self.ws.x, "readme.26E"), "wb") as f:
            f.write(b"an older and much longer file" * 100)
        os.mkdir(os.path.join(self.ws.x, "docs.1A9"))
        with open(os.path.join(self.ws.x, "docs.1A9", "readmetx.3FC"), "wb") as f:
            f.write(b"old")
        members = [Member("readme", b"new"),
                   Member("docs/readme.txt", b"a longer new content")]
        run = self.ws.run(build_archive(members))
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stderr, BANNER + summary(2))
        self.assertEqual(contents(run.tree), {
            b"readme.26E": b"new", b"docs.1A9": "d",
            b"docs.1A9/readmetx.3FC": b"a longer new content"})

    def test_empty_archive_leaves_empty_map(self):
        for data in (b"", b"\0" * 1024):
            run = self.ws.run(data)
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(run.map, b"")
            self.assertEqual(run.tree, {})

    def test_map_is_replaced_and_uses_cr_lf(self):
        with open(self.ws.map, "wb") as f:
            f.write(b"stale content that must go\n" * 10)
        members = [Member("my notes.txt", b"n"), Member("dir/")]
        run = self.ws.run(build_archive(members))
        self.assertEqual(run.map, b"my notes.txt my notes.4BD\r\n"
                                  b"dir/ dir.13F\\\r\n")


if __name__ == "__main__":
    unittest.main()
