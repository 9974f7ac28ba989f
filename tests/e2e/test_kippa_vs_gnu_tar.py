"""Differential test of kippa x against GNU tar.

A generated tree (nested directories; names with dots, spaces, plus signs,
both letter cases and bytes above 127; empty files and files around the block
and chunk sizes; symbolic and hard links) is archived by GNU tar (ustar and
gnu formats) and by Python's tarfile, and each archive is extracted by both
programs. For every member, in archive order, the map has its line; a file
line's mapped path holds exactly the bytes GNU tar extracted at the archive
path (the target text for a symbolic link, the header's link name for a hard
link) and carries the member's time in two-second units.
"""

import os
import random
import shutil
import subprocess
import tarfile
import tempfile
import unittest

import kippa_helpers as kh

SIZES = [0, 1, 511, 512, 513, 32255, 32256, 32257, 100000]

# (path under the tree, mtime); directories end in "/".
DIRECTORIES = [
    (b"", 1000000001),
    (b"Sub Dir/", 1000000003),
    (b"Sub Dir/deeper.d/", 1000000005),
    (b"Sub Dir/deeper.d/deepest/", 1000000007),
    (b"a+b/", 1000000009),
    (b"UPPER/", 1000000011),
    (b"lower/", 1000000013),
    (b"caf\xe9/", 1000000015),
]

FILES = [
    (b"readme.txt", 0, 708615951),
    (b"README", 40, 708615952),
    (b"my file.txt", 300, 1234567891),
    (b".hidden", 12, 200000000),
    (b"many.dots.in.the.name.tar.gz", 2000, 1600000001),
    (b"a+b/x+y=z.c", 700, 1700000003),
    (b"UPPER/FILE.TXT", 999, 1500000005),
    (b"lower/file.txt", 998, 1500000007),
    (b"caf\xe9/na\xefve \xe9t\xe9.txt", 77, 1400000009),
    (b"Sub Dir/deeper.d/deepest/very deep file", 5000, 1300000011),
    (b"Sub Dir/plus+and space.dat", 4096, 31536001),
] + [(b"Sub Dir/deeper.d/size_%d" % size, size, 1100000001 + 2 * i)
     for i, size in enumerate(SIZES)]

SYMLINKS = [
    (b"link to readme", b"readme.txt", 1000000101),
    (b"Sub Dir/up", b"../README", 1000000103),
    (b"absolute", b"/etc/passwd", 1000000105),
    (b"lower/dangling", b"no such file", 1000000107),
]

HARDLINKS = [
    (b"hard readme", b"readme.txt"),
    (b"UPPER/hard big", b"Sub Dir/deeper.d/size_100000"),
]


def make_tree(top):
    """The source tree under top/tree; returns its path."""
    rng = random.Random(20261221)
    tree = os.path.join(os.fsencode(top), b"tree")
    for path, _ in DIRECTORIES:
        os.makedirs(os.path.join(tree, path), exist_ok=True)
    for path, size, mtime in FILES:
        full = os.path.join(tree, path)
        with open(full, "wb") as f:
            f.write(rng.randbytes(size))
        os.utime(full, (mtime, mtime))
    for path, target, mtime in SYMLINKS:
        full = os.path.join(tree, path)
        os.symlink(target, full)
        os.utime(full, (mtime, mtime), follow_symlinks=False)
    for path, target in HARDLINKS:
        os.link(os.path.join(tree, target), os.path.join(tree, path))
    for path, mtime in reversed(DIRECTORIES):
        os.utime(os.path.join(tree, path), (mtime, mtime))
    return tree


class GnuTarDifferentialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="kippa-vs-tar-")
        cls.tree = make_tree(cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def setUp(self):
        kh.require_kippa(self)
        if shutil.which("tar") is None:
            self.skipTest("GNU tar not found")

    def gnu_archive(self, fmt):
        path = os.path.join(self.top, "gnu-%s.tar" % fmt)
        subprocess.run(["tar", "--format=" + fmt, "--sort=name", "-cf", path,
                        "-C", self.top, "tree"], check=True)
        return path

    def python_archive(self, fmt, label):
        path = os.path.join(self.top, "python-%s.tar" % label)
        with tarfile.open(path, "w", format=fmt, encoding="utf-8",
                          errors="surrogateescape") as tar:
            tar.add(os.path.join(self.top, "tree"), arcname="tree")
        return path

    def test_gnu_ustar(self):
        self.compare(self.gnu_archive("ustar"))

    def test_gnu_gnu(self):
        self.compare(self.gnu_archive("gnu"))

    def test_gnu_ustar_directory_names_of_three(self):
        self.compare(self.gnu_archive("ustar"), dir_name_length=3)

    def test_python_ustar(self):
        self.compare(self.python_archive(tarfile.USTAR_FORMAT, "ustar"))

    def test_python_gnu(self):
        self.compare(self.python_archive(tarfile.GNU_FORMAT, "gnu"))

    def compare(self, archive, dir_name_length=8):
        work = tempfile.mkdtemp(prefix="run-", dir=self.top)
        gnu_dir = os.path.join(work, "gnu")
        kippa_dir = os.path.join(work, "kippa")
        os.mkdir(gnu_dir)
        os.mkdir(kippa_dir)
        map_path = os.path.join(work, "map.txt")

        subprocess.run(["tar", "--no-same-owner", "-xf", archive, "-C",
                        gnu_dir], check=True)
        names = subprocess.run(["tar", "--quoting-style=literal", "-tf",
                                archive], check=True,
                               capture_output=True).stdout.split(b"\n")[:-1]
        with tarfile.open(archive, encoding="utf-8",
                          errors="surrogateescape") as tar:
            members = tar.getmembers()
        self.assertEqual([os.fsencode(m.name) + (b"/" if m.isdir() else b"")
                          for m in members], names, "tar and tarfile disagree")
        self.assertEqual(len(names), len(DIRECTORIES) + len(FILES)
                         + len(SYMLINKS) + len(HARDLINKS))

        options = "x" if dir_name_length == 8 else "x%d" % dir_name_length
        proc = subprocess.run([kh.KIPPA, options, "g", map_path, "f", archive],
                              cwd=kippa_dir, env=kh.KIPPA_ENV,
                              capture_output=True, stdin=subprocess.DEVNULL)
        links = [m.issym() or m.islnk() for m in members]
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, kh.BANNER
                         + b"".join(kh.dos_name_warnings(names, dir_name_length))
                         + kh.summary(links.count(False)))
        self.assertEqual(proc.stdout, b"".join(
            b"\nLK c ." if link else b"\nc ." for link in links) + b"\n")

        with open(map_path, "rb") as f:
            map_bytes = f.read()
        expected_tree = {}
        offset = 0
        for name, member in zip(names, members):
            with self.subTest(member=name):
                self.assertTrue(map_bytes.startswith(name + b" ", offset),
                                "no map line for %r at offset %d" % (name, offset))
                end = map_bytes.index(b"\r\n", offset + len(name) + 1)
                mapped = map_bytes[offset + len(name) + 1:end]
                offset = end + 2
                self.assertEqual(mapped, kh.mapped_path(name, dir_name_length))
                on_disk = mapped.replace(b"\\", b"/").rstrip(b"/")
                parts = on_disk.split(b"/")
                for i in range(1, len(parts)):
                    expected_tree[b"/".join(parts[:i])] = "d"
                if member.isdir():
                    expected_tree[on_disk] = "d"
                    continue
                if member.issym():
                    want = os.fsencode(os.readlink(os.path.join(
                        os.fsencode(gnu_dir), name)))
                elif member.islnk():
                    want = os.fsencode(member.linkname)
                else:
                    with open(os.path.join(os.fsencode(gnu_dir), name), "rb") as f:
                        want = f.read()
                expected_tree[on_disk] = want
                path = os.path.join(os.fsencode(kippa_dir), on_disk)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), want)
                self.assertEqual(os.lstat(path).st_mtime_ns,
                                 kh.dos_time(member.mtime) * 10**9,
                                 "time of %r" % mapped)
        self.assertEqual(offset, len(map_bytes), "map lines after the last member")
        self.assertEqual(kh.contents(kh.snapshot(kippa_dir)), expected_tree)


if __name__ == "__main__":
    unittest.main()
