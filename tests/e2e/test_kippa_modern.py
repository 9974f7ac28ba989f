"""End-to-end tests of the archive forms that today's writers make: GNU long
names and link names, pax headers (a global one first, as `git archive`
writes it), the ustar prefix, base-256 numbers, members of 2 GiB and more,
and sparse members in GNU's old form and the pax forms 0.0, 0.1 and 1.0.

Each archive is read three times: by kippa (tv, and x with a map), by
Python's tarfile and by GNU tar, and kippa must show what the two others
read: the same members, names, sizes, times and contents, with no member of
its own for an extension header.
"""

import calendar
import io
import math
import os
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest

import kippa_helpers as kh
import tarblocks
from tarblocks import pax_header, pax_record

DOS_LAST = calendar.timegm((2107, 12, 31, 23, 59, 58))
MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun",
          b"Jul", b"Aug", b"Sep", b"Oct", b"Nov", b"Dec"]


def signed16(value):
    value &= 0xFFFF
    return value - 0x10000 if value >= 0x8000 else value


def whole_seconds(mtime):
    return math.floor(mtime)


def long_line(name, info):
    """kippa's long line for the member that tarfile read as `info`, named
    `name` as GNU tar names it."""
    kind = b"l" if info.linkname else b"d" if name.endswith(b"/") else b"-"
    perms = bytes(letter if info.mode & (0o400 >> i) else ord("-")
                  for i, letter in enumerate(b"rwxrwxrwx"))
    t = time.gmtime(whole_seconds(info.mtime))
    date = b"%s %02d %02d:%02d %d" % (MONTHS[t.tm_mon - 1], t.tm_mday, t.tm_hour,
                                      t.tm_min, t.tm_year)
    # A size of more than 8 digits stands after a blank.
    size = b"%8d" % info.size if info.size <= 99999999 else b" %d" % info.size
    line = b"%s%s %d/%d%s %s %s" % (kind, perms, signed16(info.uid), signed16(info.gid),
                                    size, date, name)
    if info.linkname:
        line += b" -> " + os.fsencode(info.linkname)
    return line


def file_time(mtime):
    """The time an extracted file gets: the universal time rounded down to
    an even second, held to the range of DOS dates."""
    seconds = whole_seconds(mtime)
    return min(DOS_LAST, max(kh.DOS_EPOCH, seconds - seconds % 2))


def gnu_names(path):
    names = subprocess.run(["tar", "--quoting-style=literal", "-tf", path], check=True,
                           capture_output=True).stdout.split(b"\n")[:-1]
    return names


def git_archive(top, files):
    """What `git archive` writes for a commit of `files` (name -> bytes)."""
    repo = os.path.join(top, "repo")
    os.mkdir(repo)
    env = dict(os.environ, GIT_AUTHOR_DATE="2021-03-04T05:06:07Z",
               GIT_COMMITTER_DATE="2021-03-04T05:06:07Z", GIT_AUTHOR_NAME="k",
               GIT_AUTHOR_EMAIL="k@k", GIT_COMMITTER_NAME="k", GIT_COMMITTER_EMAIL="k@k",
               HOME=top)
    for name, data in files.items():
        path = os.path.join(repo, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for args in (["init", "-q"], ["add", "."], ["commit", "-q", "-m", "c"]):
        subprocess.run(["git", "-C", repo] + args, check=True, env=env, capture_output=True)
    return subprocess.run(["git", "-C", repo, "archive", "--format=tar", "HEAD"], check=True,
                          env=env, capture_output=True).stdout


def sparse_file(path, size, chunks):
    """A file of `size` bytes holding each (offset, data) of `chunks` and
    holes everywhere else."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in chunks:
            f.seek(offset)
            f.write(data)


class ModernFormsTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)
        if shutil.which("tar") is None:
            self.skipTest("GNU tar not found")
        self.top = tempfile.mkdtemp(prefix="kippa-modern-")
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.count = 0

    def scratch(self, name):
        self.count += 1
        path = os.path.join(self.top, "%d-%s" % (self.count, name))
        os.mkdir(path)
        return path

    def write(self, data):
        path = os.path.join(self.scratch("archive"), "a.tar")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def kippa(self, options, archive, cwd):
        return subprocess.run([kh.KIPPA] + options + ["f", archive], cwd=cwd, env=kh.KIPPA_ENV,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)

    def compare(self, archive, stderr_notes=b""):
        """kippa tv and x of `archive` against tarfile and GNU tar; returns the
        names. The extraction lands in self.kippa_dir."""
        names = gnu_names(archive)
        with tarfile.open(archive) as tar:
            members = tar.getmembers()
        self.assertEqual([os.fsencode(m.name) + (b"/" if m.isdir() else b"") for m in members],
                         [n if not n.endswith(b"/") else n.rstrip(b"/") + b"/" for n in names],
                         "tar and tarfile disagree")
        files = sum(1 for m in members if not m.linkname)

        listing = self.kippa(["tv"], archive, self.top)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(listing.stdout, b"".join(b"\n" + long_line(n, m)
                                                  for n, m in zip(names, members)) + b"\n")
        self.assertEqual(listing.stderr, kh.BANNER + stderr_notes + kh.summary(files))

        gnu_dir = self.scratch("gnu")
        subprocess.run(["tar", "--no-same-owner", "-xf", archive, "-C", gnu_dir], check=True)
        kippa_dir = self.kippa_dir = self.scratch("kippa")
        map_path = os.path.join(self.top, "map-%d.txt" % self.count)
        run = self.kippa(["x", "g", map_path], archive, kippa_dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, kh.BANNER + stderr_notes + b"".join(kh.dos_name_warnings(names))
                         + kh.summary(files))
        self.assertEqual(run.stdout, b"".join(b"\nLK c ." if m.linkname else b"\nc ."
                                              for m in members) + b"\n")
        with open(map_path, "rb") as f:
            self.assertEqual(f.read(), kh.map_text([(n, kh.mapped_path(n)) for n in names]))
        tree = {}
        for name, member in zip(names, members):
            on_disk = kh.mapped_path(name).replace(b"\\", b"/").rstrip(b"/")
            parts = on_disk.split(b"/")
            for i in range(1, len(parts)):
                tree[b"/".join(parts[:i])] = ("d",)
            if member.isdir():
                tree[on_disk] = ("d",)
                continue
            if member.linkname:
                want = os.fsencode(member.linkname)
            else:
                with open(os.path.join(os.fsencode(gnu_dir), name), "rb") as f:
                    want = f.read()
            tree[on_disk] = ("f", want, file_time(member.mtime) * 10**9)
        got = kh.snapshot(kippa_dir)
        self.assertEqual({p: v[0] for p, v in got.items()}, {p: v[0] for p, v in tree.items()})
        for path, value in tree.items():
            with self.subTest(path=path):
                self.assertTrue(got[path] == value, "%r: %r..." % (path, got[path][:2]))
        return names

    # ------------------------------------------------------- long names

    def test_gnu_long_names_and_link_names(self):
        deep = "d" * 60 + "/" + "e" * 70 + "/"
        cases = [
            ("long file name", [(deep + "f" * 90, b"long data")]),
            ("long directory name", [(deep, None), (deep + "inside", b"in")]),
            ("long symbolic link target", [("short", b"s"), ("sym", ("sym", "t/" * 60 + "x"))]),
            ("long hard link target", [(deep + "target", b"t"),
                                       ("hard", ("hard", deep + "target"))]),
        ]
        for label, entries in cases:
            with self.subTest(case=label):
                self.compare(self.write(self.python_archive(tarfile.GNU_FORMAT, entries)))

    def test_gnu_tar_long_names(self):
        source = self.scratch("src")
        deep = os.path.join(source, "tree", "a" * 80, "b" * 80)
        os.makedirs(deep)
        with open(os.path.join(deep, "c" * 90), "wb") as f:
            f.write(b"deep file\n" * 100)
        os.symlink("../" + "z" * 120, os.path.join(deep, "link"))
        for fmt in ("gnu", "pax"):
            with self.subTest(format=fmt):
                path = os.path.join(self.scratch(fmt), "a.tar")
                subprocess.run(["tar", "--format=" + fmt, "--sort=name", "-cf", path, "-C",
                                source, "tree"], check=True)
                names = self.compare(path)
                self.assertTrue(any(len(n) > 250 for n in names), names)

    def python_archive(self, fmt, entries, **info_fields):
        """An archive by tarfile of (name, data) entries: data None for a
        directory, (kind, target) with kind "sym" or "hard" for a link."""
        path = os.path.join(self.scratch("py"), "a.tar")
        with tarfile.open(path, "w", format=fmt) as tar:
            for name, data in entries:
                info = tarfile.TarInfo(name)
                info.mtime = 726241510
                for key, value in info_fields.items():
                    setattr(info, key, value)
                if data is None:
                    info.type = tarfile.DIRTYPE
                    info.mode = 0o755
                    tar.addfile(info)
                elif isinstance(data, tuple):
                    info.type = tarfile.SYMTYPE if data[0] == "sym" else tarfile.LNKTYPE
                    info.linkname = data[1]
                    tar.addfile(info)
                else:
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
        with open(path, "rb") as f:
            return f.read()

    # -------------------------------------------------------------- pax

    def test_pax_records_over_the_header(self):
        """Each record wins over the field of the ustar header behind it."""
        minute = 951782400 + 3600
        cases = [
            ("path", [(b"path", b"pax/" + b"p" * 150)], dict(), b"data"),
            ("linkpath", [(b"linkpath", b"../" + b"t" * 150)], dict(linkname=b"short"), b""),
            ("size", [(b"size", b"1500")], dict(size=0), b"s" * 1500),
            ("mtime with a fraction", [(b"mtime", b"%d.75" % (minute - 1))], dict(mtime=minute),
             b"t"),
            ("negative mtime", [(b"mtime", b"-86400.5")], dict(), b"t"),
            ("uid and gid", [(b"uid", b"70000"), (b"gid", b"4000000")], dict(uid=1, gid=2), b"i"),
            ("all at once", [(b"path", b"all/" + b"a" * 120), (b"size", b"3"),
                             (b"mtime", b"1797907644.809279208"), (b"uid", b"1000")],
             dict(size=1), b"abc"),
        ]
        for label, records, fields, data in cases:
            with self.subTest(case=label):
                fields.setdefault("size", len(data))
                archive = tarblocks.archive(
                    pax_header(records),
                    tarblocks.header(name=b"ustar-name", **fields) + tarblocks.pad(data))
                self.compare(self.write(archive))

    def test_python_pax_archive(self):
        entries = [("abcdefghij/" * 10 + "long.txt", b"long data"), ("caf\u00e9.txt", b"utf-8"),
                   ("link", ("sym", "t" * 150))]
        self.compare(self.write(self.python_archive(tarfile.PAX_FORMAT, entries,
                                                    mtime=1797907644.5, uid=123456)))

    def test_global_header_first_as_git_archive_writes_it(self):
        if shutil.which("git") is None:
            self.skipTest("git not found")
        data = git_archive(self.top, {"README": b"read me\n", "src/main.c": b"int main;\n",
                                      "src/" + "x" * 120 + ".c": b"long\n"})
        self.assertEqual(data[156:157], b"g")
        names = self.compare(self.write(data))
        self.assertNotIn(b"pax_global_header", names)

    def test_global_records_hold_for_later_members(self):
        archive = tarblocks.archive(
            pax_header([(b"mtime", b"951782400"), (b"comment", b"c0ffee")], typeflag=b"g",
                       name=b"pax_global_header"),
            tarblocks.member(b"first", b"1", mtime=5),
            pax_header([(b"mtime", b"951868800")]),
            tarblocks.member(b"second", b"2", mtime=5),
            tarblocks.member(b"third", b"3", mtime=5))
        self.compare(self.write(archive))

    def test_malformed_records_are_warned_and_ignored(self):
        records = (pax_record(b"mtime", b"951782400") + b"99 path=never\n"
                   + b"8 pathx\n" + pax_record(b"size", b"12x") + pax_record(b"uid", b"7"))
        archive = tarblocks.archive(
            tarblocks.member(b"PaxHeaders/m", records, typeflag=b"x"),
            tarblocks.member(b"member", b"data", uid=1))
        path = self.write(archive)
        listing = self.kippa(["tv"], path, self.top)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(listing.stdout,
                         b"\n-rw-r--r-- 7/0       4 Feb 29 00:00 2000 member\n")
        self.assertEqual(listing.stderr, kh.BANNER
                         + b"kippa: member: ignoring a pax record whose length is wrong\n"
                         + b"kippa: member: ignoring a pax record with no \"=\"\n"
                         + b"kippa: member: ignoring the pax record size, whose value cannot "
                           b"be read\n"
                         + kh.summary(1))

    # ------------------------------------------------- ustar and numbers

    def test_ustar_prefix(self):
        for writer in ("gnu tar", "tarfile"):
            with self.subTest(writer=writer):
                if writer == "tarfile":
                    entries = [("abcdefghij/" * 9 + "dir/", None),
                               ("abcdefghij/" * 9 + "dir/file", b"f"),
                               ("p" * 90 + "/" + "q" * 90, b"q")]
                    path = self.write(self.python_archive(tarfile.USTAR_FORMAT, entries))
                else:
                    source = self.scratch("src")
                    deep = os.path.join(source, "a" * 70, "b" * 70)
                    os.makedirs(deep)
                    with open(os.path.join(deep, "file"), "wb") as f:
                        f.write(b"prefixed")
                    path = os.path.join(self.scratch("ustar"), "a.tar")
                    subprocess.run(["tar", "--format=ustar", "--sort=name", "-cf", path, "-C",
                                    source, "a" * 70], check=True)
                names = self.compare(path)
                self.assertTrue(any(len(n) > 100 for n in names), names)

    def test_directory_flag_and_volume_label(self):
        """A type 5 member has no data whatever its size field says, as GNU
        tar, bsdtar and tarfile read it, so the header after it is no
        data; a directory by its name alone still reads its data. A volume
        label is listed, never made, mapped or counted."""
        t = 726241510
        archive = self.write(tarblocks.archive(
            tarblocks.header(name=b"Backup 7", typeflag=b"V", mtime=t),
            tarblocks.header(name=b"ustar/dirtype-with-size/", typeflag=b"5", size=255,
                             mode=0o755, mtime=t),
            tarblocks.member(b"ustar/regtype", b"regular", mtime=t),
            tarblocks.header(name=b"ustar/lnktype", typeflag=b"1", linkname=b"ustar/regtype",
                             mtime=t),
            tarblocks.member(b"old/", b"data of a directory by its name", mtime=t),
            tarblocks.member(b"last", b"z", mtime=t)))
        names = [b"Backup 7", b"ustar/dirtype-with-size/", b"ustar/regtype", b"ustar/lnktype",
                 b"old/", b"last"]
        self.assertEqual(gnu_names(archive), names)
        date = b"Jan 05 13:45 1993"
        listing = self.kippa(["tv"], archive, self.top)
        self.assertEqual((listing.returncode, listing.stderr), (0, kh.BANNER + kh.summary(4)))
        self.assertEqual(listing.stdout, b"".join(b"\n" + line for line in [
            b"Vrw-r--r-- 0/0       0 %s Backup 7--Volume Header--" % date,
            b"drwxr-xr-x 0/0     255 %s ustar/dirtype-with-size/" % date,
            b"-rw-r--r-- 0/0       7 %s ustar/regtype" % date,
            b"lrw-r--r-- 0/0       0 %s ustar/lnktype -> ustar/regtype" % date,
            b"drw-r--r-- 0/0      31 %s old/" % date,
            b"-rw-r--r-- 0/0       1 %s last" % date]) + b"\n")
        listing = self.kippa(["t"], archive, self.top)
        self.assertEqual(listing.stdout, b"".join(b"\n" + n for n in names) + b"\n")

        kippa_dir = self.scratch("kippa")
        map_path = os.path.join(self.top, "map.txt")
        run = self.kippa(["x", "g", map_path], archive, kippa_dir)
        self.assertEqual((run.returncode, run.stdout), (0, b"\n.\nc .\nc .\nLK c .\nc .\nc .\n"))
        self.assertEqual(run.stderr, kh.BANNER + b"".join(kh.dos_name_warnings(names[1:]))
                         + kh.summary(4))
        with open(map_path, "rb") as f:
            self.assertEqual(f.read(), kh.map_text([(n, kh.mapped_path(n)) for n in names[1:]]))
        ustar = kh.mapped_path(b"ustar/")
        self.assertEqual(kh.contents(kh.snapshot(kippa_dir)), {
            ustar.rstrip(b"\\"): "d",
            kh.mapped_path(b"ustar/dirtype-with-size/").replace(b"\\", b"/").rstrip(b"/"): "d",
            kh.mapped_path(b"ustar/regtype").replace(b"\\", b"/"): b"regular",
            kh.mapped_path(b"ustar/lnktype").replace(b"\\", b"/"): b"ustar/regtype",
            kh.mapped_path(b"old/").rstrip(b"\\"): "d",
            kh.mapped_path(b"last"): b"z"})

    def test_base256_numbers(self):
        def b256(value, width):
            return (value % (1 << (8 * width))).to_bytes(width, "big") if value < 0 else (
                b"\x80" + value.to_bytes(width - 1, "big"))
        cases = [
            ("size", dict(size=b256(1000, 12)), 1000),
            ("old time", dict(mtime=b256(-2208988800, 12)), 1),
            ("ids", dict(uid=b256(2**31, 8), gid=b256(70000, 8)), 1),
        ]
        for label, fields, length in cases:
            with self.subTest(case=label):
                fields.setdefault("size", length)
                header = tarblocks.header(name=b"b256", **fields)
                archive = tarblocks.archive(header + tarblocks.pad(b"n" * length),
                                            tarblocks.member(b"after", b"after"))
                self.compare(self.write(archive))

    def test_members_of_more_than_2_gib(self):
        """The archive's data is a hole on disk: it costs no space."""
        cases = [("octal size past 2 GiB", 2**31 + 1000, None),
                 ("base-256 size past 8 GiB", (9 << 30) + 3,
                  b"\x80" + ((9 << 30) + 3).to_bytes(11, "big"))]
        for label, size, field in cases:
            with self.subTest(case=label):
                path = os.path.join(self.scratch("big"), "a.tar")
                after = tarblocks.member(b"after", b"the member after") + tarblocks.end_blocks()
                with open(path, "wb") as f:
                    f.write(tarblocks.header(name=b"big", size=field or size, mtime=951782400))
                    f.seek(512 + (size + 511) // 512 * 512)
                    f.write(after)
                with tarfile.open(path) as tar:
                    members = tar.getmembers()
                self.assertEqual([m.size for m in members], [size, 16])
                listing = self.kippa(["tv"], path, self.top)
                self.assertEqual(listing.returncode, 0, listing.stderr)
                self.assertEqual(listing.stdout,
                                 b"".join(b"\n" + long_line(os.fsencode(m.name), m)
                                          for m in members) + b"\n")
                self.assertEqual(listing.stderr, kh.BANNER + kh.summary(2))
                if size < 2**32:
                    self.check_big_extraction(path, size)
                os.remove(path)

    def check_big_extraction(self, path, size):
        """The member's file takes its size on disk: only where there is room
        to spare."""
        stat = os.statvfs(self.top)
        if stat.f_bavail * stat.f_frsize < 4 * size:
            return
        kippa_dir = self.scratch("kippa")
        run = self.kippa(["x", "g", os.path.join(self.top, "big.map")], path, kippa_dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, kh.BANNER + kh.summary(2))
        big = os.path.join(kippa_dir, kh.mapped_path(b"big").decode())
        self.assertEqual(os.path.getsize(big), size)
        with open(big, "rb") as f:
            self.assertEqual(f.read(4096), bytes(4096))
            f.seek(size - 4096)
            self.assertEqual(f.read(), bytes(4096))
        os.remove(big)
        with open(os.path.join(kippa_dir, kh.mapped_path(b"after").decode()), "rb") as f:
            self.assertEqual(f.read(), b"the member after")

    # ------------------------------------------------------------ sparse

    SPARSE_SIZE = 8 * 1024 * 1024 + 100
    SPARSE_CHUNKS = [(1 << 20, b"hello" * 1000), (5 << 20, b"\xffworld" * 3000),
                     (8 * 1024 * 1024 + 50, b"tail end of the file, fifty bytes long......!!")]

    def sparse_tree(self, many=False):
        source = self.scratch("src")
        tree = os.path.join(source, "tree")
        os.mkdir(tree)
        sparse_file(os.path.join(tree, "holes.bin"), self.SPARSE_SIZE, self.SPARSE_CHUNKS)
        if many:
            # More chunks than a header holds: extension blocks follow it.
            sparse_file(os.path.join(tree, "many.bin"), 40 * 65536 + 7,
                        [(i * 65536 + 100, b"%02d" % i * 300) for i in range(40)])
        sparse_file(os.path.join(tree, "empty.bin"), 3 << 20, [])
        with open(os.path.join(tree, "after.txt"), "wb") as f:
            f.write(b"after the sparse members")
        return source

    def test_sparse_forms_of_gnu_tar(self):
        source = self.sparse_tree(many=True)
        forms = [("old GNU", ["--format=gnu"]),
                 ("pax 0.0", ["--format=pax", "--sparse-version=0.0"]),
                 ("pax 0.1", ["--format=pax", "--sparse-version=0.1"]),
                 ("pax 1.0", ["--format=pax", "--sparse-version=1.0"])]
        for label, options in forms:
            with self.subTest(form=label):
                path = os.path.join(self.scratch("sparse"), "a.tar")
                subprocess.run(["tar", "--sparse", "--sort=name", "-cf", path] + options
                               + ["-C", source, "tree"], check=True)
                self.assertLess(os.path.getsize(path), 2 << 20)
                names = self.compare(path)
                self.assertIn(b"tree/holes.bin", names)
                # The holes stay holes.
                extracted = os.path.join(os.fsencode(self.kippa_dir),
                                         kh.mapped_path(b"tree/holes.bin").replace(b"\\", b"/"))
                self.assertLess(os.stat(extracted).st_blocks * 512, 1 << 20)


if __name__ == "__main__":
    unittest.main()
