"""kippa x ... i IMAGE: the members go into a FAT image, read back by tools
no one here wrote (fsck.fat -n, mtools, 7-Zip, DOSBox), against the same
archive extracted onto a tree, which gives the names, the map, the bytes and
the times the image must hold."""

import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import kippa_helpers as kh
from kippa_helpers import BANNER, Member
from test_novik_terminal import NOVIK, PAUSE, Pane

TOOLS = ("fsck.fat", "mkfs.fat", "mdir", "mtype", "mcopy", "7zz")
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC", LC_ALL="C.UTF-8")

MEMBERS = [
    Member("docs/", mtime=700000000),
    Member("docs/readme.txt", b"hello\n", mtime=726241510),
    Member("docs/A_very_long_name.txt", kh.byte_pattern(5000), mtime=800000001),
    Member("docs/ChangeLog", b"changes\n"),
    Member("src/lib/empty.c", b""),
    Member("src/lib/big.bin", kh.byte_pattern(70000, 3), mtime=1000000000),
    Member("link", link="docs/readme.txt"),
    Member("UPPER.TXT", b"upper"),
]


def dos_reading(component):
    """A mapped name as DOS reads it: ASCII letters upper-cased, 8 before
    the full stop and 3 after it."""
    upper = component.upper()
    base, _, ext = upper.partition(b".")
    return base[:8] + (b"." + ext.split(b".")[0][:3] if ext else b"")


def dos_path(mapped):
    """The path in the image, as mtools takes it, of a mapped path."""
    parts = [p for p in mapped.split(b"\\") if p not in (b"", b".")]
    return b"/" + b"/".join(dos_reading(p) for p in parts)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tool(*args, check=True):
    result = subprocess.run(list(args), env=MTOOLS_ENV, capture_output=True, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError("%s: status %d\n%s%s" % (args, result.returncode,
                                                      result.stdout.decode(errors="replace"),
                                                      result.stderr.decode(errors="replace")))
    return result.stdout


def partition_offset(image):
    """The offset of the first partition of an image with a partition
    table, 0 for a bare volume."""
    with open(image, "rb") as f:
        sector = f.read(512)
    if sector[0] in (0xEB, 0xE9):
        return 0
    return struct.unpack_from("<I", sector, 446 + 8)[0] * 512


def image_arg(image):
    offset = partition_offset(image)
    return image + ("@@%d" % offset if offset else "")


def fsck(test, image):
    """fsck.fat -n finds nothing to mend (a partition is copied out for it)."""
    offset = partition_offset(image)
    target = image
    if offset:
        target = image + ".part"
        with open(image, "rb") as src, open(target, "wb") as dst:
            src.seek(offset)
            shutil.copyfileobj(src, dst)
    result = subprocess.run(["fsck.fat", "-n", target], capture_output=True, timeout=120)
    if offset:
        os.remove(target)
    test.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))


def paths_of(map_lines):
    """What the image holds for map lines: each file, and each directory
    with a slash after it, as mdir -/ -b lists them."""
    paths = set()
    for line in map_lines.splitlines():
        mapped = line.split(b" ", 1)[1]
        parts = [dos_reading(p) for p in mapped.split(b"\\") if p not in (b"", b".")]
        for depth in range(1, len(parts) + 1):
            directory = depth < len(parts) or mapped.endswith(b"\\")
            paths.add(b"/" + b"/".join(parts[:depth]) + (b"/" if directory else b""))
    return paths


def mtype(image, path):
    return tool("mtype", "-i", image_arg(image), b"::" + path)


def listed_paths(image):
    """Every path in the image, upper-cased, as mdir -/ -b lists them."""
    out = tool("mdir", "-/", "-b", "-i", image_arg(image), "::")
    return {line[2:].upper() for line in out.splitlines() if line.startswith(b"::")}


def seven_times(image):
    """7-Zip's path -> modification time of every file of a bare image."""
    out = tool("7zz", "l", "-slt", image)
    times, path = {}, None
    for line in out.splitlines():
        if line.startswith(b"Path = "):
            path = line[7:]
        elif line.startswith(b"Modified = ") and path is not None:
            times[path.upper().replace(b"\\", b"/")] = line[11:30]
    return times


class ImageTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            self.skipTest("missing: %s" % " ".join(missing))
        self.dir = tempfile.mkdtemp(prefix="kippa_image_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.archive = os.path.join(self.dir, "a.tar")
        with open(self.archive, "wb") as f:
            f.write(kh.build_archive(MEMBERS))

    def path(self, name):
        return os.path.join(self.dir, name)

    def kippa(self, *args, stdin=subprocess.DEVNULL):
        return kh.run(list(args), self.dir, stdin=stdin, env=kh.KIPPA_ENV)

    def tree_run(self):
        """The archive onto a tree: the map, the standard error and the
        files, by mapped path."""
        tree = self.path("tree")
        os.mkdir(tree)
        result = kh.run(["x", "g", "../tree.map", "f", "../a.tar"], tree, env=kh.KIPPA_ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("tree.map"), "rb") as f:
            lines = f.read()
        files = {}
        for line in lines.splitlines():
            name, mapped = line.split(b" ", 1)
            if name.endswith(b"/"):
                continue
            host = os.path.join(tree, mapped.decode().replace("\\", "/"))
            with open(host, "rb") as f:
                files[mapped] = (f.read(), int(os.stat(host).st_mtime))
        return lines, result.stderr, files

    def check_image(self, image, map_lines, files, map_in_image=b"KIPPA.MAP"):
        """The image holds the tree's files under DOS's reading of their
        mapped paths, with their bytes and times, the map if it is in the
        image, and nothing else of the run."""
        fsck(self, image)
        for mapped, (data, _) in files.items():
            self.assertEqual(mtype(image, dos_path(mapped)), data, mapped)
        expected = paths_of(map_lines)
        if map_in_image:
            expected.add(b"/" + map_in_image)
            self.assertEqual(mtype(image, b"/" + map_in_image), map_lines)
        self.assertEqual(listed_paths(image), expected)

    def test_floppy_and_hard_disk_hold_what_the_tree_holds(self):
        map_lines, stderr, files = self.tree_run()
        for size in ("1440K", "360K", "32M"):
            with self.subTest(size=size):
                image = self.path("disk%s.img" % size)
                result = self.kippa("x", "g", "::KIPPA.MAP", "f", "a.tar", "i", image, "s", size)
                self.assertEqual((result.returncode, result.stderr), (0, stderr))
                self.check_image(image, map_lines, files)
        # Times as the tree's, in universal time, on the floppy; a directory
        # with no member of its own has the run's.
        times = seven_times(self.path("disk1440K.img"))
        for mapped, (_, mtime) in files.items():
            stamp = subprocess.run(["date", "-u", "-d", "@%d" % mtime, "+%Y-%m-%d %H:%M:%S"],
                                   capture_output=True, check=True).stdout.strip()
            self.assertEqual(times[dos_path(mapped)[1:].upper()], stamp, mapped)
        self.assertEqual(times[b"DOCS.1A9"], b"1992-03-07 20:26:40")
        # Its "." entry, which DOS's dir shows, too.
        inside = tool("mdir", "-i", self.path("disk1440K.img"), "::/docs.1A9")
        self.assertRegex(inside, rb"\n\. +<DIR> +1992-03-07  20:26", inside)

    def test_map_on_the_host_and_from_a_pipe_compressed(self):
        map_lines, _, files = self.tree_run()
        with open(self.archive, "rb") as f:
            packed = gzip.compress(f.read())
        image = self.path("pipe.img")
        result = kh.run(["x", "g", "host.map", "f", "-", "i", image, "s", "720K"], self.dir,
                        input=packed, stdin=None, env=kh.KIPPA_ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("host.map"), "rb") as f:
            self.assertEqual(f.read(), map_lines)
        self.check_image(image, map_lines, files, map_in_image=None)

    def test_long_names_hold_the_archive_names(self):
        members = [Member("Überlänge/Ein recht langer Name.txt", b"lang"),
                   Member(b"bad\xff/name", b"no utf-8")]
        with open(self.archive, "wb") as f:
            f.write(kh.build_archive(members))
        image = self.path("long.img")
        result = self.kippa("xl", "g", "::KIPPA.MAP", "f", "a.tar", "i", image, "s", "1440K")
        self.assertEqual(result.returncode, 0, result.stderr)
        warnings = [l for l in result.stderr.splitlines() if b"VFAT cannot hold" in l]
        self.assertEqual(len(warnings), 1, result.stderr)
        fsck(self, image)
        listing = tool("mdir", "-/", "-a", "-i", image, "::").decode()
        self.assertIn("Ein recht langer Name.txt", listing)
        self.assertIn("Überlänge", listing)
        self.assertEqual(mtype(image, "/Überlänge/Ein recht langer Name.txt".encode()), b"lang")
        seven = tool("7zz", "l", image).decode(errors="replace")
        self.assertIn("Überlänge/Ein recht langer Name.txt", seven)

    def test_an_image_with_files_of_its_own(self):
        image = self.path("theirs.img")
        tool("mkfs.fat", "-C", image, "1440")
        theirs = self.path("theirs.txt")
        with open(theirs, "wb") as f:
            f.write(b"T" * 3000)
        tool("mcopy", "-i", image, theirs, "::KEEP.TXT")
        tool("mcopy", "-i", image, theirs, "::README.26E")  # the mapped name of "readme"
        tool("mcopy", "-i", image, theirs, "::LOCKED.272")
        tool("mattrib", "-i", image, "+r", "::LOCKED.272")
        with open(self.archive, "wb") as f:
            f.write(kh.build_archive([Member("readme", b"new"), Member("locked", b"x")]))
        result = self.kippa("x", "g", "::KIPPA.MAP", "f", "a.tar", "i", image)
        self.assertEqual(result.returncode, 40, result.stderr)
        self.assertIn(b"locked", result.stderr)
        fsck(self, image)
        self.assertEqual(mtype(image, b"/README.26E"), b"new")
        self.assertEqual(mtype(image, b"/KEEP.TXT"), b"T" * 3000)
        self.assertEqual(mtype(image, b"/LOCKED.272"), b"T" * 3000)
        self.assertEqual(mtype(image, b"/KIPPA.MAP"), b"readme readme.26E\r\n")

    def test_an_mbr_image_made_elsewhere(self):
        # A partition table by hand, a FAT16 partition by mkfs.fat at 1 MiB.
        image = self.path("mbr.img")
        with open(image, "wb") as f:
            f.truncate(24 << 20)
            entry = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x06, b"\0\0\0", 2048, 40960)
            f.write(b"\0" * 446 + entry + b"\0" * 48 + b"\x55\xaa")
        tool("mkfs.fat", "-F", "16", "--offset", "2048", image, str(40960 // 2))
        map_lines, _, files = self.tree_run()
        result = self.kippa("x", "g", "::KIPPA.MAP", "f", "a.tar", "i", image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_image(image, map_lines, files)

    def test_images_refused_before_anything_is_written(self):
        zeros = self.path("zeros.img")
        with open(zeros, "wb") as f:
            f.write(bytes(64 * 1024))
        looped = self.path("looped.img")
        tool("mkfs.fat", "-C", looped, "1440")
        with open(looped, "r+b") as f:  # clusters 2 and 3 link to each other, in both FATs
            for fat in (512, 512 + 9 * 512):
                f.seek(fat + 3)
                f.write(bytes([0x03, 0x20, 0x00]))
        existing = self.path("existing.img")
        shutil.copy(looped, existing)
        cases = [
            (["i", zeros], 7, b"kippa: %s holds no FAT file system\n" % zeros.encode()),
            (["i", looped], 7, b"kippa: %s holds a damaged FAT file system: a cluster chain "
                               b"loops\n" % looped.encode()),
            (["i", existing, "s", "1440K"], 3, b"kippa: the image %s cannot be made: File "
                                               b"exists\n" % existing.encode()),
            (["i", self.path("new.img"), "s", "100K"], 3, None),
            (["i", self.path("new.img"), "s", "12X"], 1, None),
            (["i", self.path("missing.img")], 3, None),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                before = {name: read(self.path(name))
                          for name in os.listdir(self.dir) if name.endswith(".img")}
                result = self.kippa("x", "g", "m.map", "f", "a.tar", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                if message is not None:
                    self.assertEqual(result.stderr, BANNER + message)
                self.assertFalse(os.path.exists(self.path("m.map")))
                after = {name: read(self.path(name))
                         for name in os.listdir(self.dir) if name.endswith(".img")}
                self.assertEqual(after, before)

    def test_full_root_and_full_disk(self):
        # 224 entries in a 1.44 MB floppy's root: the map and 223 files fit.
        many = [Member("f%03d" % i, b"%d" % i) for i in range(230)]
        big = [Member("small", b"s"), Member("big.bin", kh.byte_pattern(1500 * 1024))]
        # Files that fill the disk while the map grows: the map keeps the
        # room for its lines, and the file that finds none fails.
        filling = [Member("d%02d/file%04d.txt" % (i // 100, i), kh.byte_pattern(600, i))
                   for i in range(3000)]
        for label, members, status, full in (("root", many, (40,), b"the root directory is full"),
                                             ("disk", big, (5,), b"the disk is full"),
                                             ("filling", filling, (5, 40), b"the disk is full")):
            with self.subTest(label):
                with open(self.archive, "wb") as f:
                    f.write(kh.build_archive(members))
                image = self.path(label + ".img")
                result = self.kippa("x", "g", "::KIPPA.MAP", "f", "a.tar", "i", image, "s",
                                    "1440K")
                self.assertIn(result.returncode, status, result.stderr)
                self.assertIn(b"DOS Error: %s: %s\n" % (image.encode(), full), result.stderr)
                fsck(self, image)
                # The map names exactly the files on the image.
                map_lines = mtype(image, b"/KIPPA.MAP")
                named = paths_of(map_lines)
                self.assertEqual(listed_paths(image), named | {b"/KIPPA.MAP"})
                self.assertTrue(named)
        # With the map on the host, the same.
        image = self.path("host.img")
        result = self.kippa("x", "g", "host.map", "f", "a.tar", "i", image, "s", "1440K")
        self.assertIn(result.returncode, (5, 40), result.stderr)
        fsck(self, image)
        self.assertEqual(listed_paths(image), paths_of(read(self.path("host.map"))))

    def test_dosbox_reads_a_floppy_and_a_hard_disk(self):
        if shutil.which("dosbox") is None:
            self.skipTest("dosbox missing")
        self.tree_run()
        for size, drive, kind in (("1440K", "a", "floppy"), ("16M", "d", "hdd")):
            with self.subTest(size=size):
                work = self.path("dosbox" + size)
                os.mkdir(work)
                image = os.path.join(work, "disk.img")
                result = self.kippa("x", "g", "::KIPPA.MAP", "f", "a.tar", "i", image, "s", size)
                self.assertEqual(result.returncode, 0, result.stderr)
                batch = ("dir %(d)s:\\docs.1a9 > c:\\dir.txt\r\n"
                         "type %(d)s:\\docs.1a9\\readmetx.3fc > c:\\type.txt\r\n"
                         "if exist %(d)s:\\src.148\\lib.137\\bigbin.299 echo BIG> c:\\big.txt\r\n"
                         "if not exist %(d)s:\\nothere.txt echo NONE> c:\\none.txt\r\n"
                         % {"d": drive})
                with open(os.path.join(work, "test.bat"), "w") as f:
                    f.write(batch)
                env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                           HOME=work)
                subprocess.run(["timeout", "60", "dosbox",
                                "-c", "mount c %s" % work,
                                "-c", "imgmount %s %s -t %s -fs fat" % (drive, image, kind),
                                "-c", "c:", "-c", "call test.bat", "-c", "exit"],
                               env=env, capture_output=True, timeout=90)
                shown = {name.lower(): read(os.path.join(work, name))
                         for name in os.listdir(work) if name.lower().endswith(".txt")}
                self.assertEqual(shown.get("type.txt"), b"hello\n", shown)
                self.assertRegex(shown.get("dir.txt", b""), rb"READMETX 3FC +6 ")
                self.assertRegex(shown.get("dir.txt", b""), rb"CHANGELO 368 +8 ")
                self.assertEqual(shown.get("big.txt"), b"BIG\r\n")
                self.assertEqual(shown.get("none.txt"), b"NONE\r\n")

    def test_novik_applies_mtype_to_the_image(self):
        if shutil.which("tmux") is None or not os.access(NOVIK, os.X_OK):
            self.skipTest("tmux or novik missing")
        image = self.path("novik.img")
        result = self.kippa("x", "g", "::KIPPA.MAP", "f", "a.tar", "i", image, "s", "1440K")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("kippa.map"), "wb") as f:
            f.write(mtype(image, b"/KIPPA.MAP"))
        pane = Pane(self.dir, 80, 25)
        self.addCleanup(pane.stop)
        # The map's first file entry is docs/readme.txt; novik joins the
        # source "::" and its mapped path as ::/docs.1A9/readmetx.3FC.
        script = '"$0" "$1" "$2" "$3"; echo "STATUS $?"; exec sleep 600'
        pane.start(["sh", "-c", script, NOVIK, "kippa.map", "::", "mtype -i %s" % image],
                   self.dir)
        pane.wait_for(lambda rows: rows[1].strip().endswith("docs/readme.txt"), "the list")
        pane.keys("Enter")
        rows = pane.wait_for(lambda rows: rows[25] == PAUSE, "the pause")
        self.assertEqual(rows[1], "hello")
        pane.keys("x", "Escape")


if __name__ == "__main__":
    unittest.main()
