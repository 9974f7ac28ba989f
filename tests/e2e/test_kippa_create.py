"""kippa c: the archive of an extracted tree under the map's names, read
back by Python's tarfile, GNU tar and bsdtar; the tree as DOS leaves it;
hostile maps and trees."""

import io
import os
import pty
import shutil
import signal
import stat
import subprocess
import tarfile
import tempfile
import time
import unittest

from kippa_helpers import BANNER, KIPPA, KIPPA_ENV, TIMEOUT, require_kippa, sanitized, summary

MTIME = 1262304000  # 2010-01-01, an even second


def kippa(args, cwd, **options):
    return subprocess.run([KIPPA] + args, cwd=cwd, env=KIPPA_ENV, capture_output=True,
                          timeout=TIMEOUT, **options)


def counts(from_map, added, gone):
    return b"kippa: %d from the map, %d added, %d gone\n" % (from_map, added, gone)


def old_counts(unchanged, changed, added, gone):
    return b"kippa: %d unchanged, %d changed, %d added, %d gone\n" % (
        unchanged, changed, added, gone)


def gone(name, mapped, new):
    return b"kippa: %s was not found as %s; it is not in %s\n" % (name, mapped, new)


def added(dos_name, name):
    return b"kippa: %s has no map line; stored as %s\n" % (dos_name, name)


def make_source_archive(path):
    """An archive of the kinds of member a source package holds: nested
    directories, an executable, a link, a hard link, a name with blanks,
    a long path, a non-ASCII name, owners by name and large ids."""
    members = []

    def add(name, data=None, kind=tarfile.REGTYPE, mode=0o644, link="", uid=1000,
            uname="dev", gid=1000, gname="dev"):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.mode = mode
        info.uid, info.gid, info.uname, info.gname = uid, gid, uname, gname
        info.mtime = MTIME
        info.linkname = link
        if data is not None:
            info.size = len(data)
        members.append((info, data))

    add("sample/", kind=tarfile.DIRTYPE, mode=0o755)
    add("sample/README.txt", b"read me\n")
    add("sample/build.sh", b"#!/bin/sh\necho built\n", mode=0o755)
    add("sample/libx.so", kind=tarfile.SYMTYPE, mode=0o777, link="README.txt")
    add("sample/copy.txt", kind=tarfile.LNKTYPE, link="sample/README.txt")
    add("sample/docs/", kind=tarfile.DIRTYPE, mode=0o750)
    add("sample/docs/my notes.txt", b"notes with blanks\n")
    add("sample/docs/empty", b"")
    long_dir = "sample/" + "d" * 60 + "/" + "e" * 60 + "/"
    add(long_dir[:-len("e" * 60) - 1], kind=tarfile.DIRTYPE, mode=0o755)
    add(long_dir, kind=tarfile.DIRTYPE, mode=0o755)
    add(long_dir + "f" * 120 + ".c", b"int main;\n" * 300)
    add("sample/caf\u00e9.txt", b"accent\n", uid=3000000, uname="a-rather-long-user-name-over-32-c")
    with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as archive:
        for info, data in members:
            archive.addfile(info, io.BytesIO(data) if data is not None else None)


def member_table(path, exact_times=True):
    """What a reader sees of each member, in order."""
    rows = []
    with tarfile.open(path) as archive:
        for info in archive:
            data = archive.extractfile(info).read() if info.isreg() else b""
            mtime = info.mtime if exact_times else info.mtime // 2
            rows.append((info.name, info.type, info.mode, info.uid, info.gid, info.uname,
                         info.gname, data, info.linkname, mtime))
    return rows


def names_and_bytes(path):
    with tarfile.open(path) as archive:
        return [(info.name.rstrip("/"), archive.extractfile(info).read() if info.isreg() else None)
                for info in archive]


class Tree:
    """A scratch area: the original archive, its extraction by kippa x
    into dos/ and the map beside it."""

    def __init__(self, test, make=make_source_archive):
        require_kippa(test)
        self.top = tempfile.mkdtemp(prefix="kippa-create-")
        test.addCleanup(shutil.rmtree, self.top, True)
        self.test = test
        self.original = os.path.join(self.top, "orig.tar")
        make(self.original)
        self.dos = os.path.join(self.top, "dos")
        os.mkdir(self.dos)
        self.map = os.path.join(self.top, "map.txt")
        run = kippa(["x", "g", self.map, "f", self.original], self.dos)
        test.assertEqual(run.returncode, 0, run.stderr)

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def create(self, new="new.tar", old=False, extra=()):
        args = ["c", "g", self.map, "f", self.path(new)] + list(extra)
        if old:
            args += ["o", self.original]
        return kippa(args, self.dos)

    def map_lines(self):
        with open(self.map, "rb") as f:
            return f.read().split(b"\r\n")[:-1]

    def mapped(self, archive_path):
        for line in self.map_lines():
            if line.startswith(archive_path + b" "):
                return line[len(archive_path) + 1:]
        raise KeyError(archive_path)

    def dos_path(self, archive_path):
        return os.path.join(self.dos.encode(), self.mapped(archive_path).replace(b"\\", b"/"))


class RoundTrip(unittest.TestCase):
    def test_with_the_original_every_member_comes_back_as_it_was(self):
        tree = Tree(self)
        run = tree.create(old=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, BANNER + summary(12) + old_counts(12, 0, 0, 0))
        self.assertEqual(member_table(tree.path("new.tar")), member_table(tree.original))
        # GNU tar finds nothing to tell against the tree it came from.
        source = tree.path("source")
        os.mkdir(source)
        subprocess.run(["tar", "xf", tree.original], cwd=source, check=True)
        compare = subprocess.run(["tar", "--compare", "-f", tree.path("new.tar")], cwd=source,
                                 capture_output=True)
        self.assertEqual((compare.returncode, compare.stdout), (0, b""), compare.stderr)
        for lister in (["tar", "tvf"], ["bsdtar", "tvf"]):
            if shutil.which(lister[0]) is None:
                continue
            self.assertEqual(subprocess.run(lister + [tree.path("new.tar")], capture_output=True,
                                            check=True).stdout,
                             subprocess.run(lister + [tree.original], capture_output=True,
                                            check=True).stdout, lister)

    def test_gnu_tars_formats_come_back_as_gnu_tar_wrote_them(self):
        # Times with their fractions (pax), long names as GNU writes them,
        # a hard link, a sparse file.
        top = tempfile.mkdtemp(prefix="kippa-create-formats-")
        self.addCleanup(shutil.rmtree, top, True)
        src = os.path.join(top, "src")
        deep = os.path.join(src, "proj", "d" * 90, "e" * 80)
        os.makedirs(deep)
        for path, data in ((os.path.join(src, "proj", "a.txt"), b"a\n"),
                           (os.path.join(deep, "f" * 120 + ".c"), b"x"),
                           (os.path.join(src, "proj", "caf\u00e9.txt"), b"e\n")):
            with open(path, "wb") as f:
                f.write(data)
        os.link(os.path.join(src, "proj", "a.txt"), os.path.join(src, "proj", "hard.txt"))
        with open(os.path.join(src, "proj", "sparse.bin"), "wb") as f:
            f.seek(3 << 20)
            f.write(b"data")
            f.truncate(8 << 20)
        for form, sparse in (("gnu", False), ("oldgnu", False), ("pax", False), ("pax", True)):
            with self.subTest(form=form, sparse=sparse):
                name = os.path.join(top, "%s%s.tar" % (form, "-sparse" if sparse else ""))
                subprocess.run(["tar", "--format=" + form] + (["-S"] if sparse else []) +
                               ["-cf", name, "-C", src, "proj"], check=True, capture_output=True)
                tree = Tree(self, lambda path: shutil.copy(name, path))
                run = tree.create(old=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(member_table(tree.path("new.tar")), member_table(tree.original))
                # Against the original's own extraction, as GNU tar makes it.
                again = tree.path("again")
                os.mkdir(again)
                subprocess.run(["tar", "xf", tree.original], cwd=again, check=True)
                compare = subprocess.run(["tar", "--compare", "-f", tree.path("new.tar")],
                                         cwd=again, capture_output=True)
                self.assertEqual(compare.returncode, 0, compare.stdout + compare.stderr)

    def test_without_the_original_names_and_bytes_come_back(self):
        tree = Tree(self)
        run = tree.create()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, BANNER + summary(12) + counts(12, 0, 0))
        want = [(name, data if data is not None or kind != "link" else target)
                for name, data, kind, target in self.expected_without_old(tree)]
        self.assertEqual(names_and_bytes(tree.path("new.tar")), want)
        with tarfile.open(tree.path("new.tar")) as archive:
            for info in archive:
                self.assertEqual((info.mode, info.uid, info.gid),
                                 (0o755 if info.isdir() else 0o644, 0, 0), info.name)
                self.assertIn(info.type, (tarfile.DIRTYPE, tarfile.REGTYPE), info.name)

    def expected_without_old(self, tree):
        rows = []
        with tarfile.open(tree.original) as archive:
            for info in archive:
                data = archive.extractfile(info).read() if info.isreg() else None
                kind = "link" if info.issym() or info.islnk() else "other"
                rows.append((info.name.rstrip("/"), data, kind, info.linkname.encode()))
        return rows

    def test_directories_that_have_no_members_get_none(self):
        # As npm packs them: files under package/, no member for package/.
        def make(path):
            with tarfile.open(path, "w") as archive:
                for name, data in (("package/index.js", b"x\n"), ("package/lib/a.js", b"a\n")):
                    info = tarfile.TarInfo(name)
                    info.size, info.mtime = len(data), MTIME
                    archive.addfile(info, io.BytesIO(data))

        tree = Tree(self, make)
        lib = os.path.dirname(tree.dos_path(b"package/lib/a.js"))
        with open(os.path.join(lib, b"B.JS"), "wb") as f:
            f.write(b"b\r\n")
        run = tree.create(old=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        lib_dos = tree.mapped(b"package/lib/a.js").rsplit(b"\\", 1)[0]
        self.assertEqual(run.stderr, BANNER + added(lib_dos + b"\\B.JS", b"package/lib/B.JS") +
                         summary(3) + old_counts(2, 0, 1, 0))
        self.assertEqual([name for name, _ in names_and_bytes(tree.path("new.tar"))],
                         ["package/index.js", "package/lib/a.js", "package/lib/B.JS"])

    def test_compressed_by_the_name(self):
        tree = Tree(self)
        want = member_table(tree.original)
        for name, magic in (("new.tar.gz", b"\x1f\x8b"), ("new.tgz", b"\x1f\x8b"),
                            ("new.tar.bz2", b"BZh"), ("new.tar.xz", b"\xfd7zXZ"),
                            ("new.tar.zst", b"\x28\xb5\x2f\xfd"), ("new.txz", b"\xfd7zXZ"),
                            ("new.tbz2", b"BZh"), ("new.tbz", b"BZh"), ("new.tzst", b"\x28\xb5\x2f\xfd")):
            with self.subTest(name):
                run = tree.create(name, old=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(tree.path(name), "rb") as f:
                    self.assertTrue(f.read().startswith(magic))
                if not name.endswith("zst"):
                    self.assertEqual(member_table(tree.path(name)), want)
                listed = subprocess.run(["tar", "taf", tree.path(name)], capture_output=True)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                again = kippa(["t", "f", tree.path(name)], tree.top)
                self.assertEqual(again.returncode, 0, again.stderr)

    def test_a_compressed_original_and_standard_output(self):
        tree = Tree(self)
        subprocess.run(["xz", "-k", tree.original], check=True)
        run = kippa(["c", "g", tree.map, "f", "-", "o", tree.original + ".xz"], tree.dos)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = tree.path("out.tar")
        with open(out, "wb") as f:
            f.write(run.stdout)
        self.assertEqual(member_table(out), member_table(tree.original))


def upper_case_everything(tree):
    # As DOS writes names: the ASCII letters in upper case.
    for top, dirs, files in os.walk(tree.dos.encode(), topdown=False):
        for name in dirs + files:
            os.rename(os.path.join(top, name), os.path.join(top, name.upper()))


class DosHand(unittest.TestCase):
    """What work under DOS does to the tree, one change at a time, and the
    archive and the words that come of it."""

    def check(self, change, status, warnings, count_line, members_changed):
        tree = Tree(self)
        change(tree)
        run = tree.create(old=True)
        self.assertEqual(run.returncode, status, run.stderr)
        self.assertEqual(run.stderr, BANNER + warnings(tree) + summary(count_line[0]) +
                         old_counts(*count_line[1:]))
        got = {row[0]: row for row in member_table(tree.path("new.tar"), exact_times=False)}
        want = {row[0]: row for row in member_table(tree.original, exact_times=False)}
        members_changed(tree, want)
        self.assertEqual(got, want)

    def test_upper_case_names(self):
        self.check(upper_case_everything, 0, lambda tree: b"", (12, 12, 0, 0, 0),
                   lambda tree, want: None)

    def test_an_edit_that_adds_carriage_returns(self):
        def edit(tree):
            path = tree.dos_path(b"sample/build.sh")
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data.replace(b"\n", b"\r\n"))
            os.utime(path, (MTIME + 10, MTIME + 10))

        def changed(tree, want):
            row = list(want["sample/build.sh"])
            row[7] = b"#!/bin/sh\r\necho built\r\n"
            row[9] = (MTIME + 10) // 2
            want["sample/build.sh"] = tuple(row)  # mode 0755 and owner kept

        self.check(edit, 0, lambda tree: b"", (12, 11, 1, 0, 0), changed)

    def test_a_file_and_a_directory_made_on_dos(self):
        def make(tree):
            docs = os.path.dirname(tree.dos_path(b"sample/docs/empty")).decode()
            with open(os.path.join(docs, "NEWFILE.TXT"), "wb") as f:
                f.write(b"made on DOS\r\n")
            os.mkdir(os.path.join(docs, "SUBDIR"))
            with open(os.path.join(docs, "SUBDIR", "A.TXT"), "wb") as f:
                f.write(b"a\r\n")
            for path in (os.path.join(docs, "NEWFILE.TXT"), os.path.join(docs, "SUBDIR"),
                         os.path.join(docs, "SUBDIR", "A.TXT")):
                os.utime(path, (MTIME, MTIME))

        def warnings(tree):
            docs = tree.mapped(b"sample/docs/")
            return (added(docs + b"NEWFILE.TXT", b"sample/docs/NEWFILE.TXT") +
                    added(docs + b"SUBDIR", b"sample/docs/SUBDIR/") +
                    added(docs + b"SUBDIR\\A.TXT", b"sample/docs/SUBDIR/A.TXT"))

        def new_members(tree, want):
            for name, kind, mode, data in (("sample/docs/NEWFILE.TXT", tarfile.REGTYPE, 0o644,
                                            b"made on DOS\r\n"),
                                           ("sample/docs/SUBDIR", tarfile.DIRTYPE, 0o755, b""),
                                           ("sample/docs/SUBDIR/A.TXT", tarfile.REGTYPE, 0o644,
                                            b"a\r\n")):
                want[name] = (name, kind, mode, 0, 0, "", "", data, "", MTIME // 2)

        self.check(make, 0, warnings, (15, 12, 0, 3, 0), new_members)

    def test_a_deleted_file(self):
        def delete(tree):
            os.unlink(tree.dos_path(b"sample/docs/my notes.txt"))

        def warnings(tree):
            return gone(b"sample/docs/my notes.txt", tree.mapped(b"sample/docs/my notes.txt"),
                        tree.path("new.tar").encode())

        self.check(delete, 2, warnings, (11, 11, 0, 0, 1),
                   lambda tree, want: want.pop("sample/docs/my notes.txt"))

    def test_a_variant_name_is_found_as_any_mapped_path(self):
        # Two names that map alike are told apart by a variant; its line is
        # looked up as every other line is.
        def variant(tree):
            mapped = tree.mapped(b"sample/README.txt")
            variant_name = mapped[:mapped.index(b"\\") + 1] + b"README~1.33C"
            os.rename(tree.dos_path(b"sample/README.txt"),
                      os.path.join(tree.dos.encode(), variant_name.replace(b"\\", b"/")))
            with open(tree.map, "rb") as f:
                text = f.read()
            with open(tree.map, "wb") as f:
                f.write(text.replace(b"sample/README.txt " + mapped + b"\r\n",
                                     b"sample/README.txt " + variant_name + b"\r\n"))

        self.check(variant, 0, lambda tree: b"", (12, 12, 0, 0, 0), lambda tree, want: None)


class FromAnImage(unittest.TestCase):
    """The tree on a FAT image that kippa x i made, its map in the image,
    read and never written; another hand (mtools) adds and removes files."""

    def setUp(self):
        require_kippa(self)
        if shutil.which("mcopy") is None:
            self.skipTest("mtools is not installed")
        self.top = tempfile.mkdtemp(prefix="kippa-create-image-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.original = os.path.join(self.top, "orig.tar")
        make_source_archive(self.original)
        self.image = os.path.join(self.top, "disk.img")
        run = kippa(["x", "g", "::KIPPA.MAP", "f", self.original, "i", self.image, "s", "1440K"],
                    self.top)
        self.assertEqual(run.returncode, 0, run.stderr)

    def create(self, *extra):
        new = os.path.join(self.top, "new.tar")
        run = kippa(["c", "g", "::KIPPA.MAP", "f", new, "i", self.image] + list(extra), self.top)
        return run, new

    def test_the_members_come_back_and_the_image_is_not_written(self):
        with open(self.image, "rb") as f:
            before = f.read()
        run, new = self.create("o", self.original)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, BANNER + summary(12) + old_counts(12, 0, 0, 0))
        self.assertEqual(member_table(new, exact_times=False),
                         member_table(self.original, exact_times=False))
        with open(self.image, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_an_image_that_may_only_be_read(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run kippa as another user")
        out = os.path.join(self.top, "out")
        os.mkdir(out)
        os.chmod(out, 0o777)
        os.chmod(self.top, 0o755)
        os.chmod(self.image, 0o444)
        new = os.path.join(out, "new.tar")
        run = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KIPPA,
                              "c", "g", "::KIPPA.MAP", "f", new, "i", self.image], cwd=self.top,
                             env=KIPPA_ENV, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(names_and_bytes(new)), 12)

    def test_files_that_another_hand_added_and_removed(self):
        with open(os.path.join(self.top, "NEW.TXT"), "wb") as f:
            f.write(b"from DOS\r\n")
        subprocess.run(["mcopy", "-i", self.image, os.path.join(self.top, "NEW.TXT"),
                        "::SAMPLE.282/NEW.TXT"], check=True)
        subprocess.run(["mdel", "-i", self.image, "::SAMPLE.282/BUILDSH.319"], check=True)
        run, new = self.create()
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertEqual(run.stderr, BANNER +
                         gone(b"sample/build.sh", b"sample.282\\buildsh.319", new.encode()) +
                         added(b"SAMPLE.282\\NEW.TXT", b"sample/NEW.TXT") +
                         summary(12) + counts(11, 1, 1))
        names = dict(names_and_bytes(new))
        self.assertEqual(names["sample/NEW.TXT"], b"from DOS\r\n")
        self.assertNotIn("sample/build.sh", names)
        self.assertNotIn("KIPPA.MAP", names)

    def test_a_file_longer_than_its_chain_is_a_failed_read(self):
        # The entry of READMETX.33C says 1 MiB; its chain holds one cluster.
        with open(self.image, "r+b") as f:
            data = f.read()
            at = data.index(b"READMETX33C")
            f.seek(at + 28)
            f.write((1 << 20).to_bytes(4, "little"))
        run, new = self.create()
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertIn(b"kippa: cannot read SAMPLE.282\\READMETX.33C\nDOS Error: the image is damaged: ",
                      run.stderr)
        self.assertFalse(os.path.exists(new))

    def test_a_map_line_that_names_the_map_takes_nothing_in(self):
        # The map as DOS's hand left it: a last line naming the map itself.
        mine = os.path.join(self.top, "MAP.TXT")
        with open(mine, "wb") as f:
            f.write(subprocess.run(["mtype", "-i", self.image, "::KIPPA.MAP"],
                                   capture_output=True, check=True).stdout +
                    b"sample/map.txt KIPPA.MAP\r\n")
        subprocess.run(["mcopy", "-o", "-i", self.image, mine, "::KIPPA.MAP"], check=True)
        run, new = self.create()
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertEqual(run.stderr, BANNER + gone(b"sample/map.txt", b"KIPPA.MAP", new.encode()) +
                         summary(12) + counts(12, 0, 1))
        self.assertNotIn("sample/map.txt", [name for name, _ in names_and_bytes(new)])

    def test_what_is_no_fat_image_is_refused(self):
        run = kippa(["c", "g", "::KIPPA.MAP", "f", "new.tar", "i", self.original], self.top)
        self.assertEqual(run.returncode, 7, run.stderr)
        self.assertTrue(run.stderr.startswith(BANNER + b"kippa: " + self.original.encode() + b" "),
                        run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.top, "new.tar")))


class Hostile(unittest.TestCase):
    def test_lines_that_leave_the_tree_or_name_nothing_are_skipped(self):
        tree = Tree(self)
        secret = tree.path("secret.txt")
        with open(secret, "wb") as f:
            f.write(b"outside the tree\n")
        # Archive names that would take a reader of the archive above its
        # directory, over a file that is in the tree.
        readme = tree.mapped(b"sample/README.txt")
        with open(tree.map, "ab") as f:
            f.write(b"a ..\\secret.txt\r\nb sample.282\\..\\..\\secret.txt\r\n"
                    b"c \\etc\\passwd\r\nd C:\\secret.txt\r\nlonely\r\n\r\n"
                    b"../up " + readme + b"\r\nsample/../../up " + readme + b"\r\n"
                    b"..\\up " + readme + b"\r\n")
        run = tree.create()
        self.assertEqual(run.returncode, 2, run.stderr)
        m = tree.map.encode()
        outside = b"kippa: line %d of " + m + b" names %s, outside the tree; the line is skipped\n"
        climbs = (b"kippa: line %d of " + m + b" gives the archive name %s, which climbs out of"
                  b" the directory it is extracted into; the line is skipped\n")
        self.assertEqual(run.stderr, BANNER +
                         outside % (13, b"..\\secret.txt") +
                         outside % (14, b"sample.282\\..\\..\\secret.txt") +
                         outside % (15, b"\\etc\\passwd") + outside % (16, b"C:\\secret.txt") +
                         b"kippa: line 17 of " + m + b" has no mapped path; the line is skipped\n" +
                         climbs % (19, b"../up") + climbs % (20, b"sample/../../up") +
                         climbs % (21, b"..\\up") +
                         summary(12) + counts(12, 0, 0))
        with open(tree.path("new.tar"), "rb") as f:
            self.assertNotIn(b"outside the tree", f.read())
        names = [name for name, _ in names_and_bytes(tree.path("new.tar"))]
        self.assertFalse([name for name in names if name.endswith("up")], names)

    def test_links_fifos_and_the_new_archive_in_the_tree_are_left_out(self):
        tree = Tree(self)
        outside = tree.path("outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "x"), "wb") as f:
            f.write(b"behind a link\n")
        os.symlink(outside, os.path.join(tree.dos, "LINKDIR"))
        os.mkfifo(os.path.join(tree.dos, "FIFO"))
        # A map line whose file was made a link to a file outside, and one
        # whose directory was made a link to a directory outside that holds
        # a file of the mapped name.
        readme = tree.dos_path(b"sample/README.txt")
        os.unlink(readme)
        os.symlink(os.path.join(outside, "x"), readme)
        empty = tree.dos_path(b"sample/docs/empty")
        docs = os.path.dirname(empty)
        shutil.rmtree(docs)
        away = os.path.join(outside.encode(), b"docs")
        os.mkdir(away)
        with open(os.path.join(away, os.path.basename(empty)), "wb") as f:
            f.write(b"behind a link\n")
        os.symlink(away, docs)
        new = os.path.join(tree.dos, "NEW.TAR")
        with open(new, "wb") as f:
            f.write(b"the archive before\n")
        run = kippa(["c", "g", tree.map, "f", "NEW.TAR"], tree.dos)
        self.assertEqual(run.returncode, 2, run.stderr)
        docs_lines = (b"sample/docs/", b"sample/docs/my notes.txt", b"sample/docs/empty")
        self.assertEqual(run.stderr, BANNER +
                         gone(b"sample/README.txt", tree.mapped(b"sample/README.txt"), b"NEW.TAR") +
                         b"".join(gone(name, tree.mapped(name), b"NEW.TAR") for name in docs_lines) +
                         b"kippa: FIFO is neither a file nor a directory; it is not in NEW.TAR\n" +
                         b"kippa: LINKDIR is a symbolic link; it is not in NEW.TAR\n" +
                         summary(8) + counts(8, 0, 4))
        with open(new, "rb") as f:
            data = f.read()
        self.assertNotIn(b"behind a link", data)
        self.assertNotIn(b"the archive before", data)
        self.assertEqual(sorted(os.listdir(tree.dos)), ["FIFO", "LINKDIR", "NEW.TAR", "sample.282"])

    def test_a_failed_run_leaves_the_old_archive_as_it_was(self):
        tree = Tree(self)
        new = tree.path("new.tar")
        with open(new, "wb") as f:
            f.write(b"keep me")
        run = kippa(["c", "g", tree.path("missing-map"), "f", new], tree.dos)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertEqual(run.stderr, BANNER + b"kippa: cannot open the map file " +
                         tree.path("missing-map").encode() +
                         b"\nDOS Error: No such file or directory\n")
        with open(new, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertEqual(sorted(os.listdir(tree.top)), ["dos", "map.txt", "new.tar", "orig.tar"])

    def test_an_interrupt_leaves_the_archive_there_as_it_was(self):
        tree = Tree(self)
        big = tree.dos_path(b"sample/docs/empty")
        with open(big, "wb") as f:
            f.truncate(8 << 30)  # a hole: zeros to read for some seconds
        new = tree.path("new.tar")
        with open(new, "wb") as f:
            f.write(b"keep me")
        proc = subprocess.Popen([KIPPA, "c", "g", tree.map, "f", new], cwd=tree.dos,
                                env=KIPPA_ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Once the file beside NEW is there, kippa is writing the archive.
        deadline = time.monotonic() + TIMEOUT
        while len(os.listdir(tree.top)) == 4 and time.monotonic() < deadline:
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 130, err)
        self.assertTrue(err.endswith(b"kippa: interrupted; " + new.encode() + b" is not written\n"),
                        err)
        with open(new, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertEqual(sorted(os.listdir(tree.top)), ["dos", "map.txt", "new.tar", "orig.tar"])

    def test_a_map_of_a_million_lines_in_a_small_address_space(self):
        # The map is read a piece at a time: a million lines whose files are
        # gone take no more memory than one.
        if sanitized():
            self.skipTest("a sanitizer build reserves more than the limit allows")
        top = tempfile.mkdtemp(prefix="kippa-create-long-")
        self.addCleanup(shutil.rmtree, top, True)
        long_map = os.path.join(top, "long.map")
        lines = 1000000
        with open(long_map, "wb") as f:
            f.write(b"".join(b"d/f%07d d.064\\f%07d.2BC\r\n" % (n, n) for n in range(lines)))
        tree = os.path.join(top, "tree")
        os.mkdir(tree)
        with open(os.path.join(top, "err"), "w+b") as err:
            run = subprocess.run(["prlimit", "--as=%d" % (16 << 20), KIPPA, "c", "g", long_map, "f",
                                  os.path.join(top, "new.tar")], cwd=tree, env=KIPPA_ENV,
                                 stdout=subprocess.DEVNULL, stderr=err, timeout=TIMEOUT)
            err.seek(0)
            text = err.read()
        self.assertEqual(run.returncode, 2, text[-300:])
        self.assertEqual(text.count(b" was not found as "), lines)
        self.assertTrue(text.endswith(summary(0) + counts(0, 0, lines)), text[-300:])

    def test_a_tree_deeper_than_dos_reaches_is_listed_to_that_depth(self):
        tree = Tree(self)
        deep = os.path.join(tree.dos, *(["D"] * 70))
        os.makedirs(deep)
        with open(os.path.join(deep, "X.TXT"), "wb") as f:
            f.write(b"deep\n")
        run = tree.create()
        self.assertEqual(run.returncode, 2, run.stderr[-500:])
        at_64 = b"\\".join([b"D"] * 64)
        self.assertIn(b"kippa: " + at_64 + b" is 64 directories deep; what it holds is not in " +
                      tree.path("new.tar").encode() + b"\n", run.stderr)
        self.assertTrue(run.stderr.endswith(summary(12 + 64) + counts(12, 64, 0)),
                        run.stderr[-300:])
        names = [name for name, _ in names_and_bytes(tree.path("new.tar"))]
        self.assertEqual(names[-1], "/".join(["D"] * 64))

    def test_an_archive_that_would_replace_the_map_is_refused(self):
        tree = Tree(self)
        with open(tree.map, "rb") as f:
            before = f.read()
        os.link(tree.map, tree.path("hard.tar"))
        for new in (tree.map, tree.path("hard.tar")):
            with self.subTest(new):
                run = kippa(["c", "g", tree.map, "f", new], tree.dos)
                self.assertEqual((run.returncode, run.stderr),
                                 (3, BANNER + b"kippa: the archive " + new.encode() +
                                  b" is the map file\n"))
                with open(tree.map, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_an_archive_to_a_terminal_is_refused(self):
        tree = Tree(self)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        with os.fdopen(slave, "wb") as terminal:
            run = subprocess.run([KIPPA, "c", "g", tree.map, "f", "-"], cwd=tree.dos, env=KIPPA_ENV,
                                 stdout=terminal, stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual((run.returncode, run.stderr),
                         (1, BANNER + b"kippa: refusing to write an archive to a terminal\n"))

    def test_the_options_that_do_not_go_with_c(self):
        tree = Tree(self)
        for args in (["cx", "g", tree.map, "f", "n.tar"], ["ct", "g", tree.map, "f", "n.tar"],
                     ["c", "f", "n.tar"], ["c", "g", tree.map]):
            with self.subTest(args):
                run = kippa(args, tree.dos)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertFalse(os.path.exists(os.path.join(tree.dos, "n.tar")))


if __name__ == "__main__":
    unittest.main()
