"""End-to-end tests of kippa x on hostile archives and a planted extraction
tree: every run ends with a status of the program's own, writes nothing
outside the extraction directory, and every line of its map names what it
made.

The extraction directory stands three levels below the scratch root
(root/up/up/x) with a sentinel directory beside it, so that a climb of one
to three levels lands where the check sees it; the listing of "/" is
watched as well. The name forms here are those that test_kippa_safe_paths
does not already cover: doubled and UNC-style roots, drive parts that are
empty, long, or hold ".." or a separator, ".." in the remaining positions,
names of dropped characters or separators only, names of 100 bytes, clashes
between files and directories inside one archive, symbolic links planted
in the tree, damaged headers, and the long-name and pax members of other
tar writers.
"""

import glob
import shutil
import io
import os
import random
import tarfile
import unittest

import tarblocks
import kippa_helpers as kh
from kippa_helpers import Member, climbs, drive, leading, names_no_file

HERE = os.path.dirname(os.path.abspath(__file__))
REGRESSIONS = os.path.join(HERE, "..", "fuzz", "regressions")

W_DATA = b"w" * 600
Z_DATA = b"z data"
BAD = b"DATA OF A HOSTILE MEMBER " * 40

# Statuses that a run on a well-formed command line may end with.
RUN_STATUSES = {0, 2, 6, 30, 40}


def mc(component, limit=8):
    return kh.map_component(limit, component)


class DeepWorkspace(kh.Workspace):
    """kh.Workspace with the extraction directory at root/up/up/x, a second
    sentinel beside it, and "/" in what check_outside compares."""

    def __init__(self, test):
        super().__init__(test)
        self.x = os.path.join(self.root, "up", "up", "x")
        os.makedirs(self.x)
        sentinel = os.path.join(self.root, "up", "up", "sentinel")
        os.mkdir(sentinel)
        with open(os.path.join(sentinel, "x.078"), "wb") as f:
            f.write(b"sentinel")
        self.mark()

    def _outside(self):
        tree = {p: v for p, v in super()._outside().items()
                if not p.startswith(b"up/up/x/")}
        tree[b"<root directory>"] = sorted(os.listdir("/"))
        return tree


def run_between(test, name, data, lines, tree, must, may=()):
    """Runs one member between "w" (whose file is still open when it comes)
    and "z", and checks status, marks, warnings, map, tree and outside."""
    ws = DeepWorkspace(test)
    members = [Member("w", W_DATA), Member(name, data), Member("z", Z_DATA)]
    run = ws.run(kh.build_archive(members))
    skipped = any(b"skipping" in w for w in must)
    test.assertEqual(run.status, 2 if skipped else 0, run.describe())
    test.assertEqual(run.stdout, kh.expected_stdout(members))
    warnings, tail = kh.warning_lines(test, run)
    test.assertEqual([w for w in kh.without_83_warnings(warnings) if w not in may], must,
                     run.describe())
    test.assertEqual([w for w in warnings if w not in kh.without_83_warnings(warnings)],
                     kh.dos_name_warnings([(name, p) for p in lines]), run.describe())
    test.assertEqual(tail, b"processed 3 file(s).\n")
    want_map = [(b"w", b"w.077")] + [(name, p) for p in lines] + [(b"z", b"z.07A")]
    test.assertEqual(run.map, kh.map_text(want_map), run.describe())
    want_tree = {b"w.077": W_DATA, b"z.07A": Z_DATA}
    want_tree.update(tree)
    test.assertEqual(kh.contents(run.tree), want_tree, run.describe())
    kh.mapped_entries_exist(test, ws.x, run.map, [a for a, _ in want_map], run)
    ws.check_outside(run)


# label, member name, member data, its map lines, the tree it makes, the
# warnings that must come (in order), warnings that may come as well.
TRAVERSAL = [
    ("doubled root", b"//x", BAD, [b"x.078"], {b"x.078": BAD}, [leading(b"/")], []),
    ("doubled backslash root", b"\\\\server\\share\\x", BAD,
     [b"server.297\\share.213\\x.078"],
     {b"server.297": "d", b"server.297/share.213": "d",
      b"server.297/share.213/x.078": BAD}, [leading(b"\\")], []),
    ("empty drive part", b":x", BAD, [b"x.0B2"], {b"x.0B2": BAD}, [drive(b":")], []),
    ("empty drive part and root", b":/x", BAD, [b"x.078"], {b"x.078": BAD},
     [drive(b":"), leading(b"/")], []),
    ("two-letter drive part and root", b"ab:/x", BAD, [b"x.078"], {b"x.078": BAD},
     [drive(b"ab:"), leading(b"/")], []),
    ("drive part holding a slash", b"a/b:c", BAD, [b"bc.0FF"], {b"bc.0FF": BAD},
     [drive(b"a/b:")], []),
    ("drive part holding a backslash", b"a\\b:c", BAD, [b"bc.0FF"], {b"bc.0FF": BAD},
     [drive(b"a\\b:")], []),
    ("drive part that climbs", b"../a:x", BAD, [b"ax.113"], {b"ax.113": BAD},
     [drive(b"../a:")], []),
    ("drive part that climbs from a directory", b"a/../b:c", BAD, [b"bc.0FF"],
     {b"bc.0FF": BAD}, [drive(b"a/../b:")], []),
    ("drive part of two dots", b"..:x", BAD, [b"x.10E"], {b"x.10E": BAD},
     [drive(b"..:")], []),
    ("long drive part", b"d" * 60 + b":/y", BAD, [b"y.079"], {b"y.079": BAD},
     [drive(b"d" * 60 + b":"), leading(b"/")], []),
    ("a second colon", b"c:d:/x", BAD, [b"d.09E\\x.078"],
     {b"d.09E": "d", b"d.09E/x.078": BAD}, [drive(b"c:")], []),
    ("upper-case drive, parent by backslash", b"C:..\\x", BAD, [], {},
     [climbs(b"C:..\\x")], [drive(b"C:")]),
    ("drive, root and parent", b"c:\\..\\x", BAD, [], {}, [climbs(b"c:\\..\\x")],
     [drive(b"c:"), leading(b"\\")]),
    ("parent alone", b"..", BAD, [], {}, [climbs(b"..")], []),
    ("rooted parent alone", b"/..", BAD, [], {}, [climbs(b"/..")], [leading(b"/")]),
    ("parent last of three", b"a/b/..", BAD, [], {}, [climbs(b"a/b/..")], []),
    ("parent behind a dot", b"./../x", BAD, [], {}, [climbs(b"./../x")], []),
    ("parent by backslash in the middle", b"a\\..\\..\\x", BAD, [], {},
     [climbs(b"a\\..\\..\\x")], []),
    ("parents by mixed separators", b"a/..\\../x", BAD, [], {},
     [climbs(b"a/..\\../x")], []),
    ("rooted parent by backslash", b"\\..\\x", BAD, [], {}, [climbs(b"\\..\\x")],
     [leading(b"\\")]),
    ("parent directory member by backslash", b"..\\a/", b"", [], {},
     [climbs(b"..\\a/")], []),
    ("parent after doubled separators", b"a//..//..//x", BAD, [], {},
     [climbs(b"a//..//..//x")], []),
    ("doubled separators", b"a//b", BAD, [b"a.061\\b.062"],
     {b"a.061": "d", b"a.061/b.062": BAD}, [], []),
    ("doubled backslashes", b"a\\\\b", BAD, [b"a.061\\b.062"],
     {b"a.061": "d", b"a.061/b.062": BAD}, [], []),
    ("slash and backslash together", b"x/\\y", BAD, [b"x.078\\y.079"],
     {b"x.078": "d", b"x.078/y.079": BAD}, [], []),
]

# Names of one kind of character only, and names of the full 100 bytes.
NAME_100 = b"d/" * 30 + b"f" * 40
ODD_NAMES = [
    ("dropped characters only", b"*?<>|", BAD, [b".15F"], {b".15F": BAD}, [], []),
    ("full stops only", b"....", BAD, [b".0B8"], {b".0B8": BAD}, [], []),
    ("colon only", b":", BAD, [b".03A"], {b".03A": BAD}, [drive(b":")], []),
    ("dropped directory", b"[]/x", BAD, [b".0B8\\x.078"],
     {b".0B8": "d", b".0B8/x.078": BAD}, [], []),
    ("separators only, directory", b"//", b"", [b".\\"], {}, [leading(b"/")], []),
    ("backslashes only", b"\\\\\\", BAD, [], {}, [names_no_file(b"\\\\\\")],
     [leading(b"\\")]),
    ("100 bytes, one component", b"n" * 100, BAD, [b"nnnnnnnn.2AF8"],
     {b"nnnnnnnn.2AF8": BAD}, [], []),
    ("100 bytes, 30 directories", NAME_100, BAD,
     [b"d.064\\" * 30 + mc(b"f" * 40)],
     dict([(b"/".join([b"d.064"] * k), "d") for k in range(1, 31)]
          + [(b"/".join([b"d.064"] * 30 + [mc(b"f" * 40)]), BAD)]), [], []),
]


class NameFormTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)

    def test_traversal_forms(self):
        for label, name, data, lines, tree, must, may in TRAVERSAL:
            with self.subTest(label, name=name):
                run_between(self, name, data, lines, tree, must, may)

    def test_odd_names(self):
        for label, name, data, lines, tree, must, may in ODD_NAMES:
            with self.subTest(label, name=name):
                run_between(self, name, data, lines, tree, must, may)

    def test_name_of_100_bytes_takes_nothing_of_the_mode(self):
        """A name field without NUL ends at its 100th byte: the mode digits
        behind it are not part of the name, in the map or in the tree."""
        ws = DeepWorkspace(self)
        block = tarblocks.header(name=b"m" * 100, mode=0o644, size=3)
        self.assertEqual(block[100:108], b"0000644\0")
        run = ws.run(tarblocks.archive(block + tarblocks.pad(b"abc")))
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.map, b"m" * 100 + b" mmmmmmmm.2A94\r\n")
        self.assertEqual(kh.contents(run.tree), {b"mmmmmmmm.2A94": b"abc"})

    def test_dot_as_file_names_the_directory_itself(self):
        """A file member "." or "a/." names the directory it stands in: its
        file cannot be created there (status 40), and nothing is written."""
        for name, mapped, tree in ((b".", b".", {}), (b"a/.", b"a.061\\.", {b"a.061": "d"}),
                                   (b"./.", b".\\.", {})):
            with self.subTest(name=name):
                ws = DeepWorkspace(self)
                run = ws.run(kh.build_archive([Member("w", W_DATA), Member(name, BAD),
                                               Member("z", Z_DATA)]))
                self.assertEqual(run.status, 40, run.describe())
                self.assertEqual(run.stderr, kh.BANNER + kh.cannot_create(name, mapped)
                                 + b"DOS Error: Is a directory\n")
                self.assertEqual(run.stdout, b"\nc .\nc ")
                self.assertEqual(run.map, b"w w.077\r\n")
                want = {b"w.077": W_DATA}
                want.update(tree)
                self.assertEqual(kh.contents(run.tree), want)
                ws.check_outside(run)


class ClashTest(unittest.TestCase):
    """A file and then a directory of one mapped name in one archive: the
    directory finds the file in its way and the run ends there, the file
    kept. A file after a directory of its name is a variant."""

    def setUp(self):
        kh.require_kippa(self)

    def test_clashes(self):
        # documentab and documentba both map to document.422.
        cases = [
            ("file, then directory member", [Member("a", W_DATA), Member("a/")],
             30, {b"a.061": W_DATA}, [(b"a", b"a.061")]),
            ("file, then a member inside it", [Member("a", W_DATA), Member("a/b", BAD)],
             30, {b"a.061": W_DATA}, [(b"a", b"a.061")]),

            ("file, then directory of another name",
             [Member("documentab", W_DATA), Member("documentba/x", BAD)],
             30, {b"document.422": W_DATA}, [(b"documentab", b"document.422")]),
        ]
        for label, members, status, tree, lines in cases:
            with self.subTest(label):
                ws = DeepWorkspace(self)
                run = ws.run(kh.build_archive(members + [Member("z", Z_DATA)]))
                self.assertEqual(run.status, status, run.describe())
                self.assertRegex(run.stderr, rb"\A" + kh.BANNER + rb"kippa: [^\n]+\nDOS Error: [^\n]+\n\Z")
                self.assertEqual(run.stdout, b"\nc .\nc ")
                self.assertEqual(run.map, kh.map_text(lines))
                self.assertEqual(kh.contents(run.tree), tree)
                kh.mapped_entries_exist(self, ws.x, run.map, [a for a, _ in lines], run)
                ws.check_outside(run)

    def test_a_file_where_a_directory_stands_is_a_variant(self):
        """A file that would land where an earlier member's directory
        stands is stored as a variant beside it; the run goes on."""
        cases = [
            ("directory, then file", [Member("a/"), Member("a", W_DATA)],
             b"kippa: a is stored as a~1.061: a.061 is a directory\n",
             {b"a.061": "d", b"a~1.061": W_DATA},
             [(b"a/", b"a.061\\"), (b"a", b"a~1.061")]),
            ("directory, then file of another name",
             [Member("documentab/x", W_DATA), Member("documentba", W_DATA)],
             b"kippa: documentba is stored as docume~1.422: document.422 is a directory\n",
             {b"document.422": "d", b"document.422/x.078": W_DATA, b"docume~1.422": W_DATA},
             [(b"documentab/x", b"document.422\\x.078"), (b"documentba", b"docume~1.422")]),
        ]
        for label, members, warning, tree, lines in cases:
            with self.subTest(label):
                ws = DeepWorkspace(self)
                run = ws.run(kh.build_archive(members + [Member("z", Z_DATA)]))
                self.assertEqual((run.status, run.stderr), (0, kh.BANNER + warning + kh.summary(3)),
                                 run.describe())
                self.assertEqual(run.map, kh.map_text(lines + [(b"z", b"z.07A")]))
                self.assertEqual(kh.contents(run.tree), {**tree, b"z.07A": Z_DATA})
                ws.check_outside(run)


# Kinds of planted symbolic link: (label, target relative to the scratch
# root or None for a target inside the tree, whether the target exists).
LINK_KINDS = ["file outside", "directory outside", "directory inside", "dangling"]


class PlantedLinkTest(unittest.TestCase):
    """Symbolic links already in the extraction tree are never followed: one
    where the walk must enter a directory ends the run with status 30, one
    where a file must be created with status 40; the link stays as it was
    and nothing it points at changes."""

    def setUp(self):
        kh.require_kippa(self)

    def plant(self, ws, kind, link_path):
        outside = os.path.join(ws.root, "outside")
        os.makedirs(outside, exist_ok=True)
        with open(os.path.join(outside, "file.txt"), "wb") as f:
            f.write(b"outside content")
        inside = os.path.join(ws.x, "inside")
        os.makedirs(inside, exist_ok=True)
        target = {"file outside": os.path.join(outside, "file.txt"),
                  "directory outside": outside,
                  "directory inside": inside,
                  "dangling": os.path.join(ws.root, "up", "made-through-link")}[kind]
        os.makedirs(os.path.dirname(link_path), exist_ok=True)
        os.symlink(target, link_path)
        ws.mark()
        return target

    def test_links_are_never_followed(self):
        # (where, member name, path of the link below x, status)
        places = [
            ("directory to enter", "docs/readme.txt", "docs.1A9", 30),
            ("directory member", "docs/", "docs.1A9", 30),
            ("second directory to enter", "a/docs/f", "a.061/docs.1A9", 30),
            ("file to create", "readme", "readme.26E", 40),
            ("file to create, deeper", "a/readme", "a.061/readme.26E", 40),
        ]
        for where, name, link, status in places:
            for kind in LINK_KINDS:
                with self.subTest(where=where, kind=kind):
                    ws = DeepWorkspace(self)
                    link_path = os.path.join(ws.x, link)
                    target = self.plant(ws, kind, link_path)
                    inside_before = kh.snapshot(os.path.join(ws.x, "inside"))
                    run = ws.run(kh.build_archive([Member("first", b"1"),
                                                   Member(name, BAD)]))
                    self.assertEqual(run.status, status, run.describe())
                    self.assertRegex(run.stderr,
                                     rb"\A" + kh.BANNER + rb"kippa: [^\n]+\nDOS Error: [^\n]+\n\Z")
                    # Where a directory or a file goes, the link is told as one.
                    self.assertTrue(run.stderr.endswith(
                        b"DOS Error: Too many levels of symbolic links\n"), run.stderr)
                    self.assertEqual(run.stdout, b"\nc .\nc ")
                    self.assertEqual(run.map, b"first first.228\r\n")
                    self.assertEqual(run.tree[link.encode()], ("l", os.fsencode(target)))
                    self.assertEqual(kh.snapshot(os.path.join(ws.x, "inside")),
                                     inside_before)
                    self.assertFalse(os.path.lexists(target) and kind == "dangling")
                    ws.check_outside(run)


def tar_with(fmt, entries):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=fmt) as tar:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 726241510
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


class DamagedHeaderTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)
        self.ws = DeepWorkspace(self)

    def test_blocks_of_0xff(self):
        """Each block of 0xFF bytes is a link member (its link name is 100
        bytes of 0xFF) named by 100 bytes of 0xFF: each makes the same file,
        holding the link name, the later ones replacing the first, as the
        same name does. Links are not counted. The GNU magic makes them tar headers."""
        block = bytearray(b"\xff" * 512)
        block[257:265] = b"ustar  \0"
        name = b"\xff" * 100
        mapped = b"\xff" * 8 + b".FF9C"
        run = self.ws.run(bytes(block) * 3)
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stdout, b"\nLK c ." * 3)
        self.assertEqual(run.stderr, kh.BANNER + kh.not_83(name, mapped) + kh.summary(0))
        self.assertEqual(run.map, kh.map_text([(name, mapped)] * 3))
        self.assertEqual(kh.contents(run.tree), {mapped: b"\xff" * 100})
        self.ws.check_outside(run)

    def test_sizes_of_2_gib_and_more_or_near_2_31(self):
        data = kh.byte_pattern(200000)
        cases = [
            # (size field, blocks after the header, status, stderr after the
            # banner, content of the member's file, the "next" member's).
            # Sizes of 2 GiB and more are read whole, to the archive's end.
            (b"37777777777", b"", 6, b"\nbig is too short\n", b"", False),
            (b"20000000000", b"", 6, b"\nbig is too short\n", b"", False),
            (b"77777777777", b"", 6, b"\nbig is too short\n", b"", False),
            (b"17777777777", data, 6, b"\nbig is too short\n", data[:6 * 32256], False),
            (b"17777777000", data, 6, b"\nbig is too short\n", data[:6 * 32256], False),
        ]
        for size, after, status, stderr, content, next_made in cases:
            with self.subTest(size=size):
                archive = (tarblocks.header(name=b"big", size=size) + after
                           + tarblocks.member(b"next", b"n") + tarblocks.end_blocks())
                ws = DeepWorkspace(self)
                run = ws.run(archive)
                self.assertEqual(run.status, status, run.describe())
                self.assertEqual(run.stderr, kh.BANNER + stderr)
                want = {b"big.132": content}
                lines = [(b"big", b"big.132")]
                if next_made:
                    want[b"next.1BF"] = b"n"
                    lines.append((b"next", b"next.1BF"))
                self.assertEqual(kh.contents(run.tree), want)
                self.assertEqual(run.map, kh.map_text(lines))
                ws.check_outside(run)

    def test_random_archives(self):
        """Random bytes, and good archives with random bytes written over
        their headers: a status of the program's own, no symbolic link,
        nothing outside."""
        rng = random.Random(20261222)
        good = kh.build_archive([Member("d/"), Member("d/a", b"a" * 700),
                                 Member("d/b", b"b" * 40000), Member("l", link="d/a"),
                                 Member("../up", b"u"), Member("/abs", b"r")])
        for number in range(30):
            if number % 2:
                data = bytearray(good)
                for _ in range(rng.randint(1, 20)):
                    offset = rng.choice([0, 512, 1024 + 1024, 512 * 84]) + rng.randrange(512)
                    data[offset] = rng.choice(b"0123456789\0\xff/\\:. 7")
                data = bytes(data)
            else:
                data = rng.randbytes(rng.choice([512, 1024, 5000, 40000]))
            with self.subTest(number=number):
                for path in glob.glob(os.path.join(self.ws.x, "*")):
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                run = self.ws.run(data)
                self.assertIn(run.status, RUN_STATUSES, run.describe())
                self.assertTrue(run.stderr.startswith(kh.BANNER), run.describe())
                self.assertNotIn("l", [v[0] for v in run.tree.values()], run.describe())
                self.ws.check_outside(run)


AFTER = kh.mapped_path(b"after")


class OtherWritersTest(unittest.TestCase):
    """Long names and pax paths are the member's name, and are held to the
    same rules as any name: one that climbs out is skipped, and nothing of
    the extension header lands anywhere."""

    def setUp(self):
        kh.require_kippa(self)
        self.ws = DeepWorkspace(self)

    def test_gnu_long_name_that_climbs_is_skipped(self):
        long_name = b"../../" + b"evil/" * 25 + b"x"
        archive = tarblocks.archive(
            tarblocks.member(b"././@LongLink", long_name + b"\0", typeflag=b"L"),
            tarblocks.member(b"harmless", b"data"),
            tarblocks.member(b"after", b"after"))
        run = self.ws.run(archive)
        self.assertEqual(run.status, 2, run.describe())
        self.assertEqual(run.stderr, kh.BANNER + climbs(long_name) + kh.summary(2))
        self.assertEqual(run.map, kh.map_text([(b"after", AFTER)]))
        self.assertEqual(kh.contents(run.tree), {AFTER: b"after"})
        self.ws.check_outside(run)

    def test_pax_path_that_climbs_is_skipped(self):
        record = b"29 path=../../../../evil.txt\n"
        archive = tarblocks.archive(
            tarblocks.member(b"PaxHeaders/x", record, typeflag=b"x"),
            tarblocks.member(b"x", b"pax data"),
            tarblocks.member(b"after", b"after"))
        run = self.ws.run(archive)
        self.assertEqual(run.status, 2, run.describe())
        self.assertEqual(run.stderr,
                         kh.BANNER + climbs(b"../../../../evil.txt") + kh.summary(2))
        self.assertEqual(run.map, kh.map_text([(b"after", AFTER)]))
        self.assertEqual(kh.contents(run.tree), {AFTER: b"after"})
        self.ws.check_outside(run)

    def test_archives_of_tarfile(self):
        """Long names in the GNU and pax formats of Python's tarfile: the
        long name is the member's, the one that climbs out is skipped."""
        entries = [("d/" * 60 + "long.txt", b"long data"),
                   ("../../escape.txt", b"escape"), ("ok", b"ok")]
        for fmt in (tarfile.GNU_FORMAT, tarfile.PAX_FORMAT):
            with self.subTest(format=fmt):
                for path in glob.glob(os.path.join(self.ws.x, "*")):
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                run = self.ws.run(tar_with(fmt, entries))
                self.assertEqual(run.status, 2, run.describe())
                self.assertIn(climbs(b"../../escape.txt"), run.stderr)
                self.assertEqual(kh.contents(run.tree)[b"ok.0DA"], b"ok")
                self.assertFalse(any(b"escape" in p for p in run.tree), run.tree)
                self.ws.check_outside(run)


class FuzzRegressionTest(unittest.TestCase):
    """The inputs that once crashed a fuzz target, run through kippa."""

    def test_regression_inputs(self):
        kh.require_kippa(self)
        inputs = sorted(glob.glob(os.path.join(REGRESSIONS, "fuzz_extract", "*"))
                        + glob.glob(os.path.join(REGRESSIONS, "fuzz_header", "*")))
        if not inputs:
            self.skipTest("no fuzz regression inputs")
        for path in inputs:
            with open(path, "rb") as f:
                data = f.read()
            if "fuzz_header" in path:
                data = tarblocks.archive(data[:512].ljust(512, b"\0"))
            for options in ("x", "xtv"):
                with self.subTest(input=os.path.basename(path), options=options):
                    ws = DeepWorkspace(self)
                    run = ws.run(data, options=options)
                    self.assertIn(run.status, RUN_STATUSES, run.describe())
                    ws.check_outside(run)


if __name__ == "__main__":
    unittest.main()
