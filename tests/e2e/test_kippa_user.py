"""End-to-end tests of kippa as users meet it: files that are no tar
archive, odd first blocks that are, --help and --version, standard input
as the archive, a listing into a closed pipe, names a DOS tree cannot
hold, Solaris extended headers, and member selection with `p` against GNU
tar's --wildcards on the same archives and patterns.
"""

import bz2
import gzip
import io
import lzma
import os
import pty
import random
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import kippa_helpers as kh
import tarblocks
from kippa_helpers import BANNER, KIPPA, KIPPA_ENV, TIMEOUT, Member

USAGE = (b"Usage: tar [txv|f filespec|g maptable|<num>]\n"
         b"You should supply one of b, t or x optionsand include f (filename) option\n"
         b"f file\tspecify the target archive file's name\n"
         b"g map\tspecify the global fname mapping file (must supply with extract option)\n"
         b"t\tlist a table of content of an archive\n"
         b"x\textract files from archive\n"
         b"v\tverbose the file now process\n"
         b"<num>\tnum is the most length of directory name\n")


def ar_archive(members):
    """An ar archive, as a .deb is: the global header, then each member's
    60-byte header and its data, padded to an even length."""
    out = bytearray(b"!<arch>\n")
    for name, data in members:
        out += b"%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, 1700000000, 0, 0, b"100644", len(data))
        out += data + (b"\n" if len(data) % 2 else b"")
    return bytes(out)


def zip_archive():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("src/main.c", b"int main(void) { return 0; }\n" * 40)
        z.writestr("README", b"A zip archive is no tar archive.\n" * 30)
        z.writestr("data.bin", random.Random(4).randbytes(2000), zipfile.ZIP_STORED)
    return buffer.getvalue()


SIGNATURE = (b"-----BEGIN PGP SIGNATURE-----\n\n"
             + b"".join(b"iQIzBAABCAAdFiEE%048d\n" % n for n in range(12))
             + b"=kIpP\n-----END PGP SIGNATURE-----\n")

TEXT = b"".join(b"line %d of a text file that someone took for an archive\n" % n
                for n in range(40))

# name, bytes, the compression that the message names
NOT_TAR = [
    ("an ar archive (.deb)", ar_archive([(b"debian-binary", b"2.0\n"),
                                          (b"control.tar.xz", bytes(range(256)) * 3),
                                          (b"data.tar.xz", bytes(range(255, -1, -1)) * 5)]),
     None),
    ("a zip archive", zip_archive(), None),
    ("an empty zip archive", b"PK\x05\x06" + bytes(18), None),
    ("random bytes", random.Random(18).randbytes(5000), None),
    ("a text file", TEXT, None),
    ("a signature file", SIGNATURE, None),
    ("compress (.Z)", b"\x1f\x9d\x90" + random.Random(1).randbytes(3000), b"compress"),
    ("lzip", b"LZIP\x01\x0c" + random.Random(2).randbytes(3000), b"lzip"),
    ("lzop", b"\x89LZO\x00\x0d\x0a\x1a\x0a" + random.Random(3).randbytes(3000), b"lzop"),
    ("a text shorter than a block", b"hello world\n", None),
    ("a line feed alone", b"\n", None),
    ("lzip shorter than a block", b"LZIP\x01\x0c" + random.Random(5).randbytes(30), b"lzip"),
    ("a gzip of a text file", gzip.compress(TEXT), None),
    ("a gzip of a text shorter than a block", gzip.compress(b"hello world\n"), None),
    ("an xz of random bytes", lzma.compress(random.Random(6).randbytes(3000)), None),
    ("a bzip2 of a zip archive", bz2.compress(zip_archive()), None),
    ("a gzip of a gzip", gzip.compress(gzip.compress(TEXT)), None),
    ("a PNG image", b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + random.Random(7).randbytes(900), None),
    ("an ELF program", b"\x7fELF\x02\x01\x01" + bytes(9) + random.Random(8).randbytes(2000), None),
]


# The archives of other kinds whose refusal says what they are; compressed,
# they get no hint (a bzip2 of a zip is no zip to unzip).
OTHER_ARCHIVE = {"an ar archive (.deb)": "ar", "a zip archive": "zip", "an empty zip archive": "zip"}


class NotTarTest(unittest.TestCase):
    """A file that is no tar archive makes nothing: the message, no map,
    no tree, status 6."""

    def setUp(self):
        kh.require_kippa(self)

    def test_files_that_are_no_tar_archive(self):
        for label, data, compression in NOT_TAR:
            with self.subTest(label):
                ws = kh.Workspace(self)
                run = ws.run(data)
                want = BANNER + kh.not_tar(os.fsencode(ws.archive), compression,
                                           OTHER_ARCHIVE.get(label))
                self.assertEqual((run.status, run.stdout, run.stderr), (6, b"", want),
                                 run.describe())
                self.assertEqual(run.map, None)
                self.assertEqual(run.tree, {})
                ws.check_outside(run)
                listing = kh.run(["tvf", "a.tar"], ws.root)
                self.assertEqual((listing.returncode, listing.stdout, listing.stderr),
                                 (6, b"", BANNER + kh.not_tar(b"a.tar", compression, OTHER_ARCHIVE.get(label))))

    def test_odd_first_blocks_that_are_tar(self):
        """A header whose checksum is wrong but has the magic, one whose
        checksum is the old signed sum, and an end block first are tar."""
        data = b"hello"
        bad_checksum = tarblocks.header(name=b"bad.sum", size=len(data),
                                        at={148: b"0000001\0"})
        signed = tarblocks.header(name=b"\xe9l\xe8ve", size=len(data), checksum=False,
                                  magic=b"", version=b"")
        total = tarblocks.header_checksum(signed) - 256 * 2
        signed = signed[:148] + b"%06o\0 " % total + signed[156:]
        v7 = tarblocks.header(name=b"v7.txt", size=len(data), checksum=False, magic=b"",
                              version=b"")
        v7_sum = tarblocks.header_checksum(v7)

        def v7_with(field):
            return v7[:148] + field + v7[156:]

        cases = [
            ("bad checksum, the magic", bad_checksum + tarblocks.pad(data), b"bad.sum"),
            ("old signed sum, no magic", signed + tarblocks.pad(data), b"\xe9l\xe8ve"),
            ("no magic, checksum after a blank and a tab",
             v7_with(b" \t%06o" % v7_sum) + tarblocks.pad(data), b"v7.txt"),
            ("no magic, checksum after a NUL",
             v7_with(b"\0%06o\0" % v7_sum) + tarblocks.pad(data), b"v7.txt"),
            ("no magic, checksum of eight digits", v7_with(b"%08o" % v7_sum) + tarblocks.pad(data),
             b"v7.txt"),
        ]
        for label, first, name in cases:
            with self.subTest(label):
                ws = kh.Workspace(self)
                run = ws.run(tarblocks.archive(first))
                mapped = kh.mapped_path(name)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(run.map, kh.map_text([(name, mapped)]))
                self.assertEqual(kh.contents(run.tree), {mapped: data})
        ws = kh.Workspace(self)
        run = ws.run(tarblocks.end_blocks() + tarblocks.member(b"after", b"never read"))
        self.assertEqual((run.status, run.stdout, run.stderr), (0, b"\n", BANNER + kh.summary(0)))
        self.assertEqual((run.map, run.tree), (b"", {}))


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)
        self.dir = tempfile.mkdtemp(prefix="kippa-user-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.archive = kh.build_archive([Member("docs/"), Member("docs/readme.txt", b"R" * 700),
                                         Member("main.c", b"int main;\n")])
        with open(os.path.join(self.dir, "a.tar"), "wb") as f:
            f.write(self.archive)

    def test_help_and_version(self):
        cases = [
            (["--version"], 0, b"kippa 1.0\n", BANNER),
            (["tf", "a.tar", "--version", "--help"], 0, b"kippa 1.0\n", BANNER),
            # Whole arguments only: "-help" is letters (l among them), and "--help"
            # after f is a path.
            (["-help"], 1, b"", BANNER + b"".join(b"Ignore unknown flag %c\n" % c
                                                  for c in b"-he") + USAGE),
            (["tf", "--help"], 3, b"",
             BANNER + kh.cannot_open(b"--help") + b"DOS Error: No such file or directory\n"),
        ]
        for args, status, stdout, stderr in cases:
            with self.subTest(args=args):
                result = kh.run(args, self.dir)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, stdout, stderr))
        # --help: kippa's own help on the output stream, a line for every option letter.
        result = kh.run(["--help"], self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, BANNER))
        lines = result.stdout.decode().splitlines()
        self.assertTrue(lines[0].startswith("Usage: kippa "), lines[0])
        for head in ("t", "x", "v", "k", "f ARCHIVE", "g MAP", "p PATTERN", "C DIR", "i IMAGE",
                     "s SIZE", "l", "1 to 8", "--help"):
            self.assertEqual(len([l for l in lines if l.startswith("  %s " % head)]), 1, head)
        for status in ("0", "1", "2", "3", "4", "5", "6", "30", "40", "100", "128+N", "255"):
            self.assertTrue(any(l.startswith("  %s " % status) for l in lines), status)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.tar"])

    def test_dash_is_standard_input(self):
        result = kh.run(["tf", "-"], self.dir, input=self.archive, stdin=None)
        self.assertEqual((result.returncode, result.stdout),
                         (0, b"\ndocs/\ndocs/readme.txt\nmain.c\n"), result.stderr)
        with open(os.path.join(self.dir, "a.tar"), "rb") as archive:
            result = kh.run(["x", "g", "m.map", "f", "-"], self.dir, stdin=archive)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.dir, "m.map"), "rb") as f:
            self.assertEqual(f.read(), kh.map_text([(b"docs/", b"docs.1A9\\"),
                                                    (b"docs/readme.txt", b"docs.1A9\\readmetx.3FC"),
                                                    (b"main.c", kh.mapped_path(b"main.c"))]))
        # Standard input that is the map file is refused before it is emptied.
        with open(os.path.join(self.dir, "a.tar"), "rb") as archive:
            result = kh.run(["x", "g", "a.tar", "f", "-"], self.dir, stdin=archive)
        self.assertEqual((result.returncode, result.stderr),
                         (3, BANNER + b"kippa: the map file a.tar is the archive\n"))
        with open(os.path.join(self.dir, "a.tar"), "rb") as f:
            self.assertEqual(f.read(), self.archive)

    def test_listing_into_a_closed_pipe_ends_quietly(self):
        many = kh.build_archive([Member("d" * 90 + "%05d" % n, b"x") for n in range(3000)])
        with open(os.path.join(self.dir, "many.tar"), "wb") as f:
            f.write(many)
        for options, status in (("tvf", -13), ("tf", -13)):
            with self.subTest(options=options):
                kippa = subprocess.Popen([KIPPA, options, "many.tar"], cwd=self.dir,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         stdin=subprocess.DEVNULL, start_new_session=True)
                first = kippa.stdout.read(64)
                kippa.stdout.close()
                err = kippa.stderr.read()
                kippa.wait(timeout=TIMEOUT)
                self.assertTrue(first.startswith(b"\n"))
                self.assertEqual((kippa.returncode, err), (status, BANNER))

    def test_control_bytes_on_a_terminal(self):
        """C1 bytes are escaped on a terminal; a UTF-8 locale keeps its
        characters whole, but not the character of a C1 control."""
        name = b"x\x9b2J\xc3\x89t\xc3\xa9\xc2\x9b"
        with open(os.path.join(self.dir, "c1.tar"), "wb") as f:
            f.write(kh.build_archive([Member(name, b"c")]))
        for locale, shown in (("C", b"x\\2332J\xc3\\211t\xc3\xa9\xc2\\233"),
                              ("C.UTF-8", b"x\\2332J\xc3\x89t\xc3\xa9\\302\\233")):
            with self.subTest(locale=locale):
                master, slave = pty.openpty()
                try:
                    result = subprocess.run([KIPPA, "tf", "c1.tar"], cwd=self.dir, stdout=slave,
                                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                            env=dict(KIPPA_ENV, LC_ALL=locale),
                                            timeout=TIMEOUT, start_new_session=True)
                    os.close(slave)
                    out = kh.read_until_closed(master)
                finally:
                    os.close(master)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(out.replace(b"\r\n", b"\n"), b"\n" + shown + b"\n")


class NamesTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)

    def test_names_dos_cannot_use_are_warned_of_once(self):
        long_file = b"A_very_long_file_name_indeed_and_longer_than_most.c"
        members = [Member("My Docs/"), Member("My Docs/a", b"a"), Member("My Docs/b", b"b"),
                   Member(long_file, b"l"), Member(b"caf\xe9", b"c"), Member("ok.txt", b"o")]
        ws = kh.Workspace(self)
        run = ws.run(kh.build_archive(members))
        self.assertEqual(run.status, 0, run.describe())
        warnings, tail = kh.warning_lines(self, run)
        self.assertEqual(warnings, [
            kh.not_83(b"My Docs/", kh.map_component(8, b"My Docs")),
            kh.not_83(long_file, kh.map_component(8, long_file)),
            kh.not_83(b"caf\xe9", kh.map_component(8, b"caf\xe9")),
        ])
        self.assertEqual(tail, b"processed 6 file(s).\n")
        self.assertEqual(len(run.tree), 6)

    def test_line_breaks_are_skipped(self):
        members = [Member("before", b"1"), Member(b"two\nlines", b"2"), Member(b"cr\r", b"3"),
                   Member("after", b"4")]
        ws = kh.Workspace(self)
        run = ws.run(kh.build_archive(members))
        reason = b"its name holds a line break, which the map file cannot record\n"
        self.assertEqual(run.status, 2, run.describe())
        self.assertEqual(run.stdout, kh.expected_stdout(members))
        self.assertEqual(run.stderr, BANNER + b"kippa: skipping two\\012lines: " + reason
                         + b"kippa: skipping cr\\015: " + reason + kh.summary(4))
        self.assertEqual(run.map, kh.map_text([(b"before", kh.mapped_path(b"before")),
                                               (b"after", kh.mapped_path(b"after"))]))
        self.assertEqual(kh.contents(run.tree), {kh.mapped_path(b"before"): b"1",
                                                 kh.mapped_path(b"after"): b"4"})

    def test_solaris_extended_header(self):
        """Type X holds pax records, as x does: the member takes its path
        and size, and the header is no member of its own."""
        long_name = b"misc/" + b"s" * 120
        data = tarblocks.archive(
            tarblocks.pax_header([(b"path", long_name), (b"size", b"3")], typeflag=b"X",
                                 name=b"PaxHeaders.4711/regtype"),
            tarblocks.header(name=b"regtype", size=0) + tarblocks.pad(b"abc"),
            tarblocks.member(b"next", b"n"))
        ws = kh.Workspace(self)
        run = ws.run(data, options="tv")
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stdout.split(b"\n")[1].split(b" ")[-1], long_name)
        self.assertEqual(run.stderr, BANNER + kh.summary(2))
        run = ws.run(data)
        self.assertEqual(run.map, kh.map_text([(long_name, kh.mapped_path(long_name)),
                                               (b"next", kh.mapped_path(b"next"))]))
        self.assertEqual(run.tree[kh.mapped_path(long_name).replace(b"\\", b"/")][1], b"abc")


class ReadFailureTest(unittest.TestCase):
    """A read of the archive that fails after part of a chunk came is the
    read failure, not an archive too short: strace makes one such read
    fail."""

    def setUp(self):
        kh.require_kippa(self)
        if shutil.which("strace") is None:
            self.skipTest("no strace")
        if subprocess.run(["strace", "-o", os.devnull, "true"]).returncode != 0:
            self.skipTest("strace cannot trace here")
        # LeakSanitizer cannot work under ptrace; elsewhere this changes nothing.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        self.env = dict(KIPPA_ENV, KIPPA_THREADS="1", ASAN_OPTIONS=asan)

    def run_traced(self, archive, strace_options, cwd):
        """kippa x of `archive` from standard input under strace. Its
        streams go to files: output into a pipe would make kippa look
        for the pipe's reader among the processes, with reads of its own."""
        errors = os.path.join(cwd, "..", "stderr.txt")
        with open(archive, "rb") as data, open(errors, "wb") as err:
            status = subprocess.run(
                ["strace", "-f", *strace_options, KIPPA, "x", "g", "m.map", "f", "/dev/stdin"],
                cwd=cwd, stdin=data, stdout=subprocess.DEVNULL, stderr=err, timeout=TIMEOUT,
                env=self.env).returncode
        with open(errors, "rb") as err:
            return subprocess.CompletedProcess([], status, None, err.read())

    def test_read_that_fails_part_way_through_a_chunk(self):
        ws = kh.Workspace(self)
        data = kh.byte_pattern(300000)
        ws.write_archive(kh.build_archive([Member("big", data), Member("after", b"a")]))
        # The reads of the archive, in the order the run makes them: every
        # one of them that fails is told as that failure.
        log = os.path.join(ws.root, "reads.txt")
        traced = self.run_traced(ws.archive, ["-o", log, "-e", "trace=read"], ws.x)
        self.assertEqual(traced.returncode, 0, traced.stderr)
        # strace counts each thread's calls apart: the reads of the thread
        # that reads the archive, numbered from 1.
        with open(log, "rb") as f:
            reads = [line.split(b" ", 1) for line in f if b" read(" in line]
        reader = next(tid for tid, call in reads if b", 65536)" in call)
        own = [call for tid, call in reads if tid == reader]
        archive_reads = [n + 1 for n, call in enumerate(own) if b", 65536)" in call]
        self.assertGreater(len(archive_reads), 3)
        for when in archive_reads[1:4]:
            with self.subTest(when=when):
                run = self.run_traced(ws.archive, ["-o", os.devnull, "-e",
                                                   "inject=read:error=EIO:when=%d" % when], ws.x)
                self.assertEqual((run.returncode, run.stderr),
                                 (5, BANNER + kh.cannot_read(b"/dev/stdin")
                                  + b"DOS Error: Input/output error\n"))


# The tree that the selection table's archives hold: directories with
# files, names with the bytes that patterns give meaning to.
TREE = ["src/main.c", "src/util.c", "src/util.h", "src/lib/a.c", "src/lib/b.o",
        "docs/readme.txt", "docs/guide/intro.txt", "docs/guide/[draft].txt",
        "star*name", "q?mark", "Makefile", "makefile.old", "srcx/other.c", "s/c"]

PATTERNS = [
    ["src/main.c"],
    ["src"],
    ["src/"],
    ["src/*"],
    ["*.c"],
    ["*.txt", "Makefile"],
    ["s?c"],
    ["src*"],
    ["docs/guide/[[]draft].txt"],
    ["[Mm]akefile*"],
    ["[!sd]*"],
    ["star\\*name"],
    ["q[?]mark"],
    ["*/lib/*", "src/lib"],
    ["missing", "src/util.h", "also/missing"],
    ["[[:upper:]]*"],
    ["*"],
]


class SelectionTest(unittest.TestCase):
    """`p` takes the members that GNU tar's --wildcards takes, and tells the
    same patterns as not found."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="kippa-select-")
        source = os.path.join(cls.top, "source")
        for name in TREE:
            path = os.path.join(source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(name.encode() * 3)
        cls.archives = {}
        for form in ("gnu", "pax"):
            archive = os.path.join(cls.top, "%s.tar" % form)
            subprocess.run(["tar", "--format=%s" % form, "-cf", archive, "-C", source, "."],
                           check=True, env=dict(os.environ, LC_ALL="C"))
            cls.archives[form] = archive
        # Names without the leading "./", as a user's archive mostly has them.
        archive = os.path.join(cls.top, "plain.tar")
        subprocess.run(["tar", "-cf", archive, "-C", source, "--sort=name"] + sorted(
            set(n.split("/")[0] for n in TREE)), check=True, env=dict(os.environ, LC_ALL="C"))
        cls.archives["plain"] = archive

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def setUp(self):
        kh.require_kippa(self)

    def gnu(self, archive, patterns):
        result = subprocess.run(["tar", "--wildcards", "-tf", archive] + patterns,
                                capture_output=True, env=dict(os.environ, LC_ALL="C"))
        missing = [line.split(b": ")[1] for line in result.stderr.split(b"\n")
                   if line.endswith(b": Not found in archive")]
        return result.returncode, result.stdout.split(b"\n")[:-1], missing

    def test_same_members_as_gnu_tar(self):
        for form in ("plain", "gnu", "pax"):
            archive = self.archives[form]
            for patterns in PATTERNS:
                if form != "plain":
                    patterns = ["./" + p for p in patterns]
                with self.subTest(form=form, patterns=patterns):
                    status, names, missing = self.gnu(archive, patterns)
                    args = ["tf", archive] + [w for p in patterns for w in ("p", p)]
                    result = kh.run(args, self.top, env=KIPPA_ENV)
                    self.assertEqual(result.stdout, b"".join(b"\n" + n for n in names) + b"\n")
                    not_found = b"".join(b"kippa: %s: not found in archive\n" % m
                                         for m in missing)
                    files = len(names)
                    self.assertEqual(result.stderr, BANNER + not_found + kh.summary(files))
                    self.assertEqual(result.returncode, 2 if missing else 0)
                    self.assertEqual(status, 2 if missing else 0)

    def test_characters_as_gnu_tar_in_each_locale(self):
        """In a UTF-8 locale "?", a class and a range match one character;
        in the C locale one byte. A byte of no UTF-8 character is one."""
        source = os.path.join(self.top, "utf8")
        for name in ["\u00fcni/\u00e7.txt", "ani/b", "\u00dcx/q", "\u65e5\u672c/\u8a9e.txt",
                     b"\xffni/x", "e\u0301/y"]:
            path = os.path.join(os.fsencode(source), os.fsencode(name))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "wb").close()
        archive = os.path.join(self.top, "utf8.tar")
        subprocess.run(["tar", "-cf", archive, "-C", source, "--sort=name", "."], check=True,
                       env=dict(os.environ, LC_ALL="C"))
        patterns = ["./[\u00fc]ni*", "./?ni/*", "./[!a]ni/*", "./[[:alpha:]]ni*",
                    "./[[:upper:]]*", "./[a-\u00fc]ni", "./[!\u00fc]ni", "./?ni/?.txt",
                    "./??/?.txt", "./[[:alpha:]][[:alpha:]]/*", "./[\u00e0-\u00ff]ni",
                    "./e?/*", "./e[[:punct:]]/*", "./*[[:lower:]].txt"]
        for locale in ("C.UTF-8", "C"):
            env = dict(os.environ, LC_ALL=locale)
            for pattern in patterns:
                with self.subTest(locale=locale, pattern=pattern):
                    gnu = subprocess.run(["tar", "--wildcards", "--quoting-style=literal",
                                          "-tf", archive, pattern], capture_output=True, env=env)
                    result = kh.run(["tf", archive, "p", pattern], self.top, env=env)
                    self.assertEqual(result.returncode, gnu.returncode, result.stderr)
                    self.assertEqual(sorted(result.stdout.split(b"\n")[1:-1]),
                                     sorted(gnu.stdout.split(b"\n")[:-1]))

    def test_extraction_takes_the_selected_members_only(self):
        ws = kh.Workspace(self)
        shutil.copy(self.archives["plain"], ws.archive)
        argv = [KIPPA, "x", "g", ws.map, "f", ws.archive, "p", "src/*.c", "p", "docs"]
        result = subprocess.run(argv, cwd=ws.x, env=KIPPA_ENV, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        status, names, missing = self.gnu(ws.archive, ["src/*.c", "docs"])
        self.assertEqual((result.returncode, missing), (0, []), result.stderr)
        self.assertEqual(result.stdout, b"\nc ." * len(names) + b"\n")
        self.assertEqual(result.stderr, BANNER + b"".join(kh.dos_name_warnings(names))
                         + kh.summary(len(names)))
        self.assertEqual(kh.read_map(ws.map),
                         kh.map_text([(n, kh.mapped_path(n)) for n in names]))
        on_disk = sorted(p for p, v in kh.snapshot(ws.x).items() if v[0] == "f")
        self.assertEqual(on_disk, sorted(kh.mapped_path(n).replace(b"\\", b"/")
                                         for n in names if not n.endswith(b"/")))
        ws.check_outside()


if __name__ == "__main__":
    unittest.main()
