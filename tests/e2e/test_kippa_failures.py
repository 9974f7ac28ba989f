"""End-to-end tests of the failure exits of kippa x: 30 (a directory cannot
be made or entered), 40 (an output file cannot be created), 100 (a file time
cannot be set), 5 and 6 (a write that fails or is taken in part, an archive
that ends inside a member's data). The full disk has a table of its own in
test_kippa_faults.

In every case the map lines written before stay in the map file, the
directories and files made so far remain, the run ends at once (no summary)
and nothing outside the extraction directory changes, also when a symbolic
link inside it points outside.
"""

import errno
import os
import re
import unittest

import kippa_helpers as kh
from kippa_helpers import NOBODY, Member

DOS_ERROR = re.compile(rb"DOS Error: ([^\n]+)\n")


def pattern(size, seed=3):
    return kh.byte_pattern(size, seed)


class FailureTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)
        self.ws = kh.Workspace(self)

    def x_path(self, *parts):
        return os.path.join(self.ws.x, *parts)

    def check_dos_error(self, run, status, texts, warnings=b""):
        """Status, the banner, the warnings and a single DOS Error line whose
        text is one of `texts` (the platform's texts for the failures that
        fit)."""
        self.assertEqual(run.status, status, run.describe())
        self.assertTrue(run.stderr.startswith(kh.BANNER + warnings),
                        run.describe())
        match = DOS_ERROR.fullmatch(run.stderr[len(kh.BANNER + warnings):])
        self.assertIsNotNone(match, run.describe())
        self.assertIn(match.group(1).decode(),
                      [os.strerror(e) for e in texts], run.describe())

    # --------------------------------------------------------- status 30

    def test_file_where_a_directory_must_be_made(self):
        with open(self.x_path("docs.1A9"), "wb") as f:
            f.write(b"a file, not a directory")
        members = [Member("readme", b"R" * 700), Member("docs/readme.txt", b"D")]
        run = self.ws.run(kh.build_archive(members))
        self.check_dos_error(run, 30, [errno.EEXIST, errno.ENOTDIR],
                             kh.cannot_make_dir(b"docs.1A9\\"))
        self.assertEqual(run.stdout, b"\nc .\nc ")
        self.assertEqual(run.map, b"readme readme.26E\r\n")
        self.assertEqual(kh.contents(run.tree), {
            b"readme.26E": b"R" * 700, b"docs.1A9": b"a file, not a directory"})
        self.ws.check_outside(run)

    def test_member_file_where_a_later_member_needs_a_directory(self):
        members = [Member("a/b/"), Member("a/b/c", b"C" * 33000),
                   Member("a/b/c/d/e", b"E")]
        run = self.ws.run(kh.build_archive(members))
        self.check_dos_error(run, 30, [errno.EEXIST, errno.ENOTDIR],
                             kh.cannot_make_dir(b"a.061\\b.062\\c.063\\"))
        self.assertEqual(run.stdout, b"\nc .\nc .\nc ")
        self.assertEqual(run.map, b"a/b/ a.061\\b.062\\\r\n"
                                  b"a/b/c a.061\\b.062\\c.063\r\n")
        self.assertEqual(kh.contents(run.tree), {
            b"a.061": "d", b"a.061/b.062": "d",
            b"a.061/b.062/c.063": b"C" * 33000})

    def test_symlink_to_an_outside_directory_is_not_entered(self):
        outside = os.path.join(self.ws.root, "outside")
        os.mkdir(outside)
        os.symlink(outside, self.x_path("docs.1A9"))
        os.symlink("../outside", self.x_path("etc.13C"))
        self.ws.mark()
        for name, warnings in (
                ("docs/readme.txt", kh.cannot_make_dir(b"docs.1A9\\")),
                ("docs/", kh.cannot_make_dir(b"docs.1A9\\")),
                ("/etc/x", b'kippa: removing leading "/" from member names\n'
                 + kh.cannot_make_dir(b"etc.13C\\"))):
            with self.subTest(name=name):
                run = self.ws.run(kh.build_archive(
                    [Member("readme", b"r"), Member(name, b"evil")]))
                self.check_dos_error(run, 30, [
                    errno.EEXIST, errno.ENOTDIR, errno.ELOOP], warnings)
                self.assertEqual(run.stdout, b"\nc .\nc ")
                self.assertEqual(run.map, b"readme readme.26E\r\n")
                self.assertEqual(os.listdir(outside), [])
                self.assertEqual(run.tree[b"docs.1A9"], ("l", os.fsencode(outside)))
                self.ws.check_outside(run)

    # --------------------------------------------------------- status 40

    def test_directory_where_the_file_must_be_created(self):
        os.mkdir(self.x_path("readme.26E"))
        members = [Member("docs/readme.txt", b"D" * 40000), Member("readme", b"R")]
        run = self.ws.run(kh.build_archive(members))
        self.check_dos_error(run, 40, [errno.EISDIR], kh.cannot_create(b"readme", b"readme.26E"))
        self.assertEqual(run.stdout, b"\nc .\nc ")
        self.assertEqual(run.map, b"docs/readme.txt docs.1A9\\readmetx.3FC\r\n")
        self.assertEqual(kh.contents(run.tree), {
            b"docs.1A9": "d", b"docs.1A9/readmetx.3FC": b"D" * 40000,
            b"readme.26E": "d"})
        self.ws.check_outside(run)

    def test_symlink_where_the_file_must_be_created(self):
        outside_file = os.path.join(self.ws.root, "outside.txt")
        with open(outside_file, "wb") as f:
            f.write(b"outside content")
        os.utime(outside_file, (1000000000, 1000000000))
        missing = os.path.join(self.ws.root, "created-through-link")
        os.symlink(outside_file, self.x_path("readme.26E"))
        os.symlink(missing, self.x_path("x.078"))
        self.ws.mark()
        for name, link in (("readme", outside_file), ("x", missing)):
            with self.subTest(name=name):
                run = self.ws.run(kh.build_archive(
                    [Member("first", b"1"), Member(name, b"evil")]))
                self.check_dos_error(run, 40, [errno.ELOOP, errno.EEXIST],
                                     kh.cannot_create(name.encode(), mapped_name(name)))
                self.assertEqual(run.stdout, b"\nc .\nc ")
                self.assertEqual(run.map, b"first first.228\r\n")
                self.assertEqual(run.tree[mapped_name(name)],
                                 ("l", os.fsencode(link)))
                self.assertFalse(os.path.lexists(missing))
                self.ws.check_outside(run)

    def run_as_nobody(self, data, keep_owner=()):
        """Runs kippa as an unprivileged user in an extraction directory that
        user owns (but for the paths in `keep_owner`), the map in a directory
        of its own; skips when that user cannot run the binary."""
        kh.require_nobody(self)
        os.chmod(self.ws.root, 0o755)
        maps = os.path.join(self.ws.root, "maps")
        os.mkdir(maps)
        os.chown(maps, NOBODY, NOBODY)
        os.chown(self.ws.x, NOBODY, NOBODY)
        for dirpath, dirnames, filenames in os.walk(self.ws.x):
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                if path not in keep_owner:
                    os.lchown(path, NOBODY, NOBODY)
        self.ws.write_archive(data)
        os.chmod(self.ws.archive, 0o644)
        map_path = os.path.join(maps, "map.txt")
        run = self.ws.run(user=NOBODY, map_path=map_path)
        os.chmod(self.ws.x, 0o755)
        return run

    def test_read_only_file_where_the_file_must_be_created(self):
        """A file already at the member's place is replaced by a new one,
        whatever its permissions: it is never opened for writing."""
        with open(self.x_path("readme.26E"), "wb") as f:
            f.write(b"read-only content")
        os.chmod(self.x_path("readme.26E"), 0o444)
        run = self.run_as_nobody(kh.build_archive(
            [Member("first", b"1"), Member("readme", b"R")]))
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stdout, b"\nc .\nc .\n")
        self.assertEqual(run.map, b"first first.228\r\nreadme readme.26E\r\n")
        self.assertEqual(kh.contents(run.tree), {b"first.228": b"1", b"readme.26E": b"R"})

    def test_directory_that_cannot_be_written(self):
        os.mkdir(self.x_path("docs.1A9"))
        os.chmod(self.x_path("docs.1A9"), 0o555)
        run = self.run_as_nobody(kh.build_archive(
            [Member("first", b"1"), Member("docs/sub/file", b"F")]))
        self.check_dos_error(run, 30, [errno.EACCES], kh.cannot_make_dir(
            b"docs.1A9\\" + kh.map_component(8, b"sub") + b"\\"))
        self.assertEqual(run.stdout, b"\nc .\nc ")
        self.assertEqual(run.map, b"first first.228\r\n")
        self.assertEqual(kh.contents(run.tree),
                         {b"first.228": b"1", b"docs.1A9": "d"})

    # -------------------------------------------------------- status 100

    def test_file_of_another_owner_is_replaced(self):
        """A file of another owner that anyone may write is not written
        through: a new file of the run's own takes its place, with the
        member's time."""
        readme = self.x_path("readme.26E")
        with open(readme, "wb") as f:
            f.write(b"owned by root, writable by all")
        os.chmod(readme, 0o666)
        run = self.run_as_nobody(kh.build_archive(
            [Member("first", b"1"), Member("readme", b"R" * 1000),
             Member("last", b"L")]), keep_owner=[readme])
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(kh.contents(run.tree), {
            b"first.228": b"1", b"readme.26E": b"R" * 1000, b"last.1B4": b"L"})
        self.assertEqual(os.stat(readme).st_uid, NOBODY)

    # ---------------------------------------------------- statuses 5 and 6

    def check_lost_while_writing(self, run, name):
        self.assertEqual(run.status, 6, run.describe())
        self.assertEqual(run.stderr,
                         kh.BANNER + b"\n %s is lost while writing\n" % name)

    def test_file_size_limit(self):
        """A write that crosses the limit returns a short count (status 6);
        one that starts at the limit fails with EFBIG (status 5). Either way
        the file in hand goes, with its map line."""
        data = pattern(100000)
        members = [Member("small", b"s" * 300), Member("big", data)]
        archive = kh.build_archive(members)
        want_map = b"small small.219\r\n"

        run = self.ws.run(archive, preexec_fn=kh.file_size_limit(1000))
        self.check_lost_while_writing(run, b"big")
        self.assertEqual(run.stdout, b"\nc .\nc .")
        self.assertEqual(run.map, want_map)
        self.assertEqual(kh.contents(run.tree), {b"small.219": b"s" * 300})

        run = self.ws.run(archive, preexec_fn=kh.file_size_limit(64512))
        self.check_dos_error(run, 5, [errno.EFBIG], kh.cannot_write(b"big", b"big.132"))
        self.assertEqual(run.stdout, b"\nc .\nc .")
        self.assertEqual(run.map, want_map)
        self.assertEqual(kh.contents(run.tree), {b"small.219": b"s" * 300})

    def test_archive_cut_inside_member_data(self):
        data = pattern(100000)
        whole = kh.build_archive([Member("small", b"s" * 300), Member("big", data)])
        big_data = 1024 + 512  # start of big's data in the archive
        # (archive length, bytes of big that reach its file): whole chunks of
        # 32256 first, then whole blocks of 512, then the last block.
        cuts = [
            (big_data + 64512 + 600, 64512),
            (big_data + 96768 + 1024 + 100, 97792),
            (big_data + 99840 + 159, 99840),
            (big_data + 10, 0),
        ]
        for length, kept in cuts:
            with self.subTest(length=length):
                run = self.ws.run(whole[:length])
                self.assertEqual(run.status, 6, run.describe())
                self.assertEqual(run.stderr, kh.BANNER + b"\nbig is too short\n")
                self.assertEqual(run.stdout, b"\nc .\nc .")
                self.assertEqual(run.map, b"small small.219\r\nbig big.132\r\n")
                self.assertEqual(kh.contents(run.tree), {
                    b"small.219": b"s" * 300, b"big.132": data[:kept]})

    def test_archive_cut_inside_a_header(self):
        whole = kh.build_archive([Member("small", b"s" * 300), Member("next", b"n")])
        run = self.ws.run(whole[:1024 + 100])
        self.assertEqual(run.status, 6, run.describe())
        self.assertEqual(run.stderr, kh.BANNER + b"\nArchive header is too short\n")
        self.assertEqual(run.stdout, b"\nc .\n")
        self.assertEqual(run.map, b"small small.219\r\n")
        self.assertEqual(kh.contents(run.tree), {b"small.219": b"s" * 300})


def mapped_name(name):
    return kh.mapped_path(name.encode())


if __name__ == "__main__":
    unittest.main()
