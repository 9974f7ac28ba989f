"""End-to-end tests of the names that DOS reads as one: every file member
lands as a file of its own. A file whose mapped path DOS reads as another
member's file, a directory or a device is stored as the first free
variant KEPT~N.SUM, with a warning naming both, and the status stays 0;
the same archive name again replaces its own file.

A tree made so goes onto a FAT image with mtools' mcopy -s -m whole: mdir
lists as many files as the map has file lines. With k, a DOS program's
files keep the names they call each other by, and the program runs in
DOSBox from the image.

Each case is compared whole (status, both streams, the map's bytes and the
tree) with worker threads and with one thread, from a file and from a
pipe; the variants are computed here by a rule of the test's own.
"""

import itertools
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import kippa_helpers as kh
from kippa_helpers import BANNER, Member


def variant(name, n):
    """The test's own variant rule: the part before the first full stop cut
    so that ~N fits in 8, ~N, then the rest from the full stop on."""
    base, dot, rest = name.partition(b".")
    suffix = b"~%d" % n
    return base[:8 - len(suffix)] + suffix + dot + rest


def stored_as(name, stored, mapped, holder):
    return b"kippa: %s is stored as %s: %s %s\n" % (name, stored, mapped, holder)


def tree_of(members, pairs):
    """The tree that the map lines `pairs` give the members: each file's
    bytes its member's (the later member's where two share a path), every
    directory on the way."""
    tree = {}
    for member, (_, path) in zip(members, pairs):
        on_disk = path.replace(b"\\", b"/").rstrip(b"/")
        parts = on_disk.split(b"/")
        for i in range(1, len(parts) + (1 if member.is_directory else 0)):
            tree[b"/".join(parts[:i])] = "d"
        if not member.is_directory:
            tree[on_disk] = member.link or member.data
    return tree


def anagrams(count):
    """`count` names of twelve characters that map to one name: the same
    first eight, the same sum."""
    return [b"document" + bytes(p) for p in itertools.permutations(b"abcd")][:count]


class NamesDosReadsAsOneTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)

    @staticmethod
    def cases():
        """(label, options, members, map pairs, warnings between the banner
        and the summary)."""
        doc = b"document.422"
        long_a = b"A_very_long_component_name_with_many_characters.text"
        long_b = b"A_very_long_component_name_with_many_characters.texu"
        twelve = anagrams(12)
        yield ("anagram twins", "x",
               [Member("documentab", b"first"), Member("documentba", b"second")],
               [(b"documentab", doc), (b"documentba", variant(doc, 1))],
               stored_as(b"documentba", b"docume~1.422", doc, b"holds documentab"))
        yield ("case twins", "x",
               [Member("Ab", b"upper"), Member("aB", b"lower")],
               [(b"Ab", b"Ab.0A3"), (b"aB", b"aB~1.0A3")],
               stored_as(b"aB", b"aB~1.0A3", b"aB.0A3", b"holds Ab"))
        yield ("four-digit sums that DOS cuts to one", "x",
               [Member(long_a, b"a"), Member(long_b, b"b")],
               [(long_a, b"A_very_l.1548"), (long_b, b"A_very~1.1549")],
               kh.not_83(long_a, b"A_very_l.1548") + kh.not_83(long_b, b"A_very_l.1549")
               + stored_as(long_b, b"A_very~1.1549", b"A_very_l.1549", b"holds " + long_a))
        yield ("device names", "x",
               [Member("con", b"c"), Member("lpt9", b"l"), Member("Nul.txt", b"n"),
                Member("com1.c", b"m"), Member("aux/x", b"x"), Member("d/aux/y", b"y"),
                Member("aux/z", b"z")],
               [(b"con", b"con~1.140"), (b"lpt9", b"lpt9~1.189"), (b"Nul.txt", b"Nultxt.2BD"),
                (b"com1.c", b"com1c.201"), (b"aux/x", b"aux~1.14E\\x.078"),
                (b"d/aux/y", b"d.064\\aux~1.14E\\y.079"), (b"aux/z", b"aux~1.14E\\z.07A")],
               stored_as(b"con", b"con~1.140", b"con.140", b"is the DOS device CON")
               + stored_as(b"lpt9", b"lpt9~1.189", b"lpt9.189", b"is the DOS device LPT9")
               + stored_as(b"aux/x", b"aux~1.14E\\", b"aux.14E\\", b"is the DOS device AUX")
               + stored_as(b"d/aux/y", b"d.064\\aux~1.14E\\", b"d.064\\aux.14E\\",
                           b"is the DOS device AUX"))
        yield ("device names with k, which keeps none of them", "xk",
               [Member("Nul.txt", b"n"), Member("com1.c", b"m"), Member("GAME.EXE", b"MZ")],
               [(b"Nul.txt", b"Nultxt.2BD"), (b"com1.c", b"com1c.201"), (b"GAME.EXE", b"GAME.EXE")],
               b"")
        yield ("the same name twice", "x",
               [Member("same", b"first"), Member("other", b"o"), Member("same", b"again")],
               [(b"same", b"same.1A6"), (b"other", b"other.222"), (b"same", b"same.1A6")], b"")
        yield ("the same name again after its variant", "x",
               [Member("documentab", b"1"), Member("documentba", b"2"), Member("documentba", b"3"),
                Member("documentab", b"4")],
               [(b"documentab", doc), (b"documentba", b"docume~1.422"),
                (b"documentba", b"docume~1.422"), (b"documentab", doc)],
               stored_as(b"documentba", b"docume~1.422", doc, b"holds documentab"))
        # docume~1z| maps to docume~1.422 itself: the variant that
        # documentba took, whichever comes first.
        yield ("a variant that a later member's own name would take", "x",
               [Member("documentab", b"1"), Member("documentba", b"2"), Member("docume~1z|", b"3")],
               [(b"documentab", doc), (b"documentba", b"docume~1.422"),
                (b"docume~1z|", b"docume~2.422")],
               stored_as(b"documentba", b"docume~1.422", doc, b"holds documentab")
               + stored_as(b"docume~1z|", b"docume~2.422", b"docume~1.422", b"holds documentba"))
        yield ("a member's own name that a later variant would take", "x",
               [Member("docume~1z|", b"3"), Member("documentab", b"1"), Member("documentba", b"2")],
               [(b"docume~1z|", b"docume~1.422"), (b"documentab", doc),
                (b"documentba", b"docume~2.422")],
               stored_as(b"documentba", b"docume~2.422", doc, b"holds documentab"))
        yield ("ten and more variants in one directory", "x",
               [Member(b"d/" + name, name) for name in twelve],
               [(b"d/" + twelve[0], b"d.064\\document.4E9")]
               + [(b"d/" + name, b"d.064\\" + variant(b"document.4E9", n))
                  for n, name in enumerate(twelve[1:], 1)],
               b"".join(stored_as(b"d/" + name, b"d.064\\" + variant(b"document.4E9", n),
                                  b"d.064\\document.4E9", b"holds d/" + twelve[0])
                        for n, name in enumerate(twelve[1:], 1)))
        yield ("a variant next to a directory of that name", "x",
               [Member("d/"), Member("d/f", b"in"), Member("d", b"beside")],
               [(b"d/", b"d.064\\"), (b"d/f", b"d.064\\f.066"), (b"d", b"d~1.064")],
               stored_as(b"d", b"d~1.064", b"d.064", b"is a directory"))
        yield ("twins under the directory length 1", "x1",
               [Member("abc/f", b"1"), Member("acb/f", b"2")],
               [(b"abc/f", b"a.126\\f.066"), (b"acb/f", b"a.126\\f~1.066")],
               stored_as(b"acb/f", b"a.126\\f~1.066", b"a.126\\f.066", b"holds abc/f"))

    def test_table(self):
        for label, options, members, pairs, warnings in self.cases():
            files = sum(1 for m in members if not m.is_link)
            for through_pipe in (False, True):
                with self.subTest(label, through_pipe=through_pipe):
                    run = kh.both_ways(self, kh.build_archive(members), through_pipe=through_pipe,
                                       options=options)
                    self.assertEqual((run.status, run.stderr),
                                     (0, BANNER + warnings + kh.summary(files)), run.describe())
                    self.assertEqual(run.stdout, kh.expected_stdout(members))
                    self.assertEqual(run.map, kh.map_text(pairs))
                    self.assertEqual(kh.contents(run.tree), tree_of(members, pairs))


MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC", LC_ALL="C")


def hello_exe(text):
    """A DOS program (an MZ executable) that writes `text` on its output
    and ends with status 0."""
    message = text + b"$"
    code = (b"\x0e\x1f"                        # push cs; pop ds
            + b"\xba" + struct.pack("<H", 14)   # mov dx, message
            + b"\xb4\x09\xcd\x21"               # mov ah, 9; int 21h
            + b"\xb8\x00\x4c\xcd\x21"           # mov ax, 4C00h; int 21h
            + message)
    size = 32 + len(code)
    header = struct.pack("<2sHHHHHHHHHHHHH", b"MZ", size % 512, (size + 511) // 512, 0, 2,
                         0x10, 0xFFFF, 0, 0xFFFE, 0, 0, 0, 0x1C, 0)
    return header + bytes(32 - len(header)) + code


class OntoAFatImageTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)
        for tool in ("mkfs.fat", "mcopy", "mdir"):
            if shutil.which(tool) is None:
                self.skipTest("%s missing" % tool)
        scratch = tempfile.TemporaryDirectory(prefix="kippa-fat-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def image_of(self, tree, size="1440"):
        image = os.path.join(self.dir, "dos.img")
        subprocess.run(["mkfs.fat", "-C", image, size], check=True, capture_output=True)
        entries = [os.path.join(tree, name) for name in sorted(os.listdir(tree))]
        subprocess.run(["mcopy", "-s", "-m", "-i", image, *entries, "::"], check=True,
                       env=MTOOLS_ENV, capture_output=True)
        return image

    def test_mcopy_keeps_every_file(self):
        """Every case of the table at once, and the same name appended
        again: the image holds as many files as the map has file lines."""
        members = [m for _, _, ms, _, _ in NamesDosReadsAsOneTest.cases() for m in ms]
        ws = kh.Workspace(self)
        run = ws.run(kh.build_archive(members))
        self.assertEqual(run.status, 0, run.describe())
        lines = run.map.split(b"\r\n")[:-1]
        files = {line.rsplit(b" ", 1)[1] for line in lines if not line.endswith(b"\\")}
        self.assertEqual(len(files), len({m.name for m in members if not m.is_directory}))
        image = self.image_of(ws.x)
        listing = subprocess.run(["mdir", "-/", "-b", "-i", image, "::"], env=MTOOLS_ENV,
                                 capture_output=True, check=True).stdout.splitlines()
        on_image = [p for p in listing if not p.endswith(b"/")]
        self.assertEqual(len(on_image), len(files), b"\n".join(on_image))

    def test_a_dos_program_runs_from_the_image_with_k(self):
        if shutil.which("dosbox") is None:
            self.skipTest("dosbox missing")
        members = [Member("GAME/"), Member("GAME/GAME.EXE", hello_exe(b"HELLO FROM GAME")),
                   Member("RUN.BAT", b"GAME\\GAME.EXE > C:\\OUT.TXT\r\n"),
                   Member("README", b"a game\r\n")]
        ws = kh.Workspace(self)
        run = ws.run(kh.build_archive(members), options="xk")
        self.assertEqual((run.status, run.map), (0, kh.map_text([
            (b"GAME/", b"GAME\\"), (b"GAME/GAME.EXE", b"GAME\\GAME.EXE"),
            (b"RUN.BAT", b"RUN.BAT"), (b"README", b"README")])), run.describe())
        image = self.image_of(ws.x)
        work = os.path.join(self.dir, "c")
        os.mkdir(work)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
        subprocess.run(["timeout", "60", "dosbox", "-c", "mount c %s" % work,
                        "-c", "imgmount a %s -t floppy -fs fat" % image, "-c", "a:",
                        "-c", "call RUN.BAT", "-c", "exit"],
                       env=env, capture_output=True, timeout=90)
        shown = {name.lower(): name for name in os.listdir(work)}
        self.assertIn("out.txt", shown, os.listdir(work))
        with open(os.path.join(work, shown["out.txt"]), "rb") as f:
            self.assertEqual(f.read(), b"HELLO FROM GAME")


if __name__ == "__main__":
    unittest.main()
