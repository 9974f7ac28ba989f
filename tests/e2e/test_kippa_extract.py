"""End-to-end tests of extraction (kippa x): the tree on disk, file contents
and times, link members, the progress marks, the map file and collisions.

The module also holds the helpers that the other extraction tests import
(test_kippa_safe_paths, test_kippa_failures, test_kippa_vs_gnu_tar): a scratch
area with an extraction directory and a sentinel beside it, an archive
builder, the name mapping as an independent oracle, and tree snapshots.
Those modules import functions only, never the test classes, so unittest
does not run these tests twice.
"""

import calendar
import fcntl
import os
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import tarblocks

HERE = os.path.dirname(os.path.abspath(__file__))
KIPPA = os.environ.get("KIPPA") or os.path.join(
    HERE, "..", "..", "build", "extractor", "kippa")

BANNER = b"Tape Archiver 1.0\n"
# A time zone far from UTC: a program that packs or unpacks file times in
# local time instead of universal time gets every time wrong by 5.5 hours.
KIPPA_ENV = dict(os.environ, TZ="KIP-5:30", LC_ALL="C")

DROPPED = set(b"*+=|\\[]:;\"'<>,./?")
DOS_EPOCH = calendar.timegm((1980, 1, 1, 0, 0, 0))


def require_kippa(test):
    if not os.access(KIPPA, os.X_OK):
        test.skipTest("kippa binary not found at %s (set KIPPA)" % KIPPA)


# ----------------------------------------------------------------- oracles

def map_component(limit, component):
    """The mapped name of one path component (bytes), computed here from the
    rules of the name mapping, independently of the program."""
    if component in (b".", b".."):
        return component
    checksum = sum(b - 256 if b >= 128 else b for b in component) & 0xFFFF
    kept = bytearray()
    for b in component:
        if len(kept) >= limit:
            break
        if b not in DROPPED:
            kept.append(b)
    return bytes(kept) + b".%03X" % checksum


def mapped_path(name, dir_name_length=8):
    """The mapped path of a plain relative member name (no drive part, no
    leading separator, no ".."), as the map file shows it."""
    parts = [p for p in name.replace(b"\\", b"/").split(b"/") if p]
    if name.endswith(b"/"):
        return b"".join(map_component(dir_name_length, p) + b"\\" for p in parts)
    dirs, base = parts[:-1], parts[-1]
    return (b"".join(map_component(dir_name_length, p) + b"\\" for p in dirs)
            + map_component(8, base))


def dos_time(mtime):
    """The file time that a member time becomes: its universal calendar time
    with the seconds rounded down to even, limited to the DOS range (a member
    from before 1980 gets 1980-01-01 00:00:00). The header time is read as an
    unsigned 32-bit count."""
    mtime &= 0xFFFFFFFF
    return max(DOS_EPOCH, mtime - mtime % 2)


# ---------------------------------------------------------------- archives

class Member:
    """One archive member for `build_archive`. A name ending in "/" is a
    directory; a non-empty link makes a symbolic-link member."""

    def __init__(self, name, data=b"", link=b"", mtime=726241510, mode=0o644,
                 hard=False):
        self.name = name if isinstance(name, bytes) else name.encode()
        self.data = data
        self.link = link if isinstance(link, bytes) else link.encode()
        self.mtime = mtime
        self.mode = mode
        self.hard = hard

    @property
    def is_link(self):
        return bool(self.link)

    @property
    def is_directory(self):
        return self.name.endswith(b"/")


def build_archive(members):
    """A ustar archive of the members, names stored byte for byte."""
    parts = []
    for m in members:
        fields = dict(mtime=m.mtime, mode=m.mode, uname=b"kippa",
                      gname=b"kippa")
        if m.is_link:
            parts.append(tarblocks.header(
                name=m.name, linkname=m.link,
                typeflag=b"1" if m.hard else b"2", **fields))
        elif m.is_directory:
            fields["mode"] = 0o755
            parts.append(tarblocks.header(name=m.name, typeflag=b"5", **fields))
        else:
            parts.append(tarblocks.member(m.name, m.data, **fields))
    return tarblocks.archive(*parts)


def expected_stdout(members):
    """The output stream of `kippa x`: per member a line feed, "LK " for a
    link, "c " and the progress mark; one more line feed for the end block."""
    return b"".join(b"\n" + (b"LK " if m.is_link else b"") + b"c ."
                    for m in members) + b"\n"


def summary(count):
    return b"\nprocessed %d file(s).\n" % count


def map_text(lines):
    """Map file bytes from (archive path, mapped path) pairs."""
    return b"".join(a + b" " + p + b"\r\n" for a, p in lines)


# ------------------------------------------------------------- workspace

def snapshot(top):
    """Everything under `top`, symbolic links not followed: relative path ->
    ("d",), ("f", content, mtime_ns) or ("l", target)."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, top).encode("utf-8", "surrogateescape")
            st = os.lstat(path)
            if os.path.islink(path):
                tree[rel] = ("l", os.fsencode(os.readlink(path)))
            elif os.path.isdir(path):
                tree[rel] = ("d",)
            else:
                with open(path, "rb") as f:
                    tree[rel] = ("f", f.read(), st.st_mtime_ns)
    return tree


def contents(tree):
    """The tree without file times: path -> "d", file bytes or ("l", target)."""
    return {p: (v[1] if v[0] == "f" else v[0] if v[0] == "d" else v)
            for p, v in tree.items()}


class Run:
    def __init__(self, status, stdout, stderr, map_bytes, tree):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.map = map_bytes
        self.tree = tree

    def describe(self):
        return "status %r\nstdout %r\nstderr %r\nmap %r" % (
            self.status, self.stdout, self.stderr, self.map)


class Workspace:
    """A scratch root holding the extraction directory `x` (the run's current
    directory), a sentinel directory beside it, the archive and the map file.
    `check_outside` asserts that nothing but the map changed outside `x`."""

    def __init__(self, test):
        self.test = test
        self.root = tempfile.mkdtemp(prefix="kippa-x-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.x = os.path.join(self.root, "x")
        os.mkdir(self.x)
        sentinel = os.path.join(self.root, "sentinel")
        os.makedirs(os.path.join(sentinel, "etc.13C"))
        with open(os.path.join(sentinel, "x.078"), "wb") as f:
            f.write(b"sentinel")
        self.archive = os.path.join(self.root, "a.tar")
        self.map = os.path.join(self.root, "map.txt")
        self.mark()

    def mark(self):
        """Takes the state outside `x` that `check_outside` compares with;
        call it again after a test has put things of its own outside."""
        self.before = self._outside()

    def _outside(self):
        tree = snapshot(self.root)
        return {p: v for p, v in tree.items()
                if not (p == b"x" or p.startswith(b"x/")
                        or p in (b"map.txt", b"a.tar"))}

    def write_archive(self, data):
        with open(self.archive, "wb") as f:
            f.write(data)

    def run(self, data=None, options="x", map_path=None, preexec_fn=None,
            user=None, timeout=120):
        """Runs `kippa <options> g <map> f <archive>` in `x`."""
        if data is not None:
            self.write_archive(data)
        map_path = map_path or self.map
        argv = [KIPPA, options, "g", map_path, "f", self.archive]
        if user is not None:
            argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                    "--clear-groups"] + argv
        proc = subprocess.run(argv, cwd=self.x, env=KIPPA_ENV,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=preexec_fn, timeout=timeout)
        try:
            with open(map_path, "rb") as f:
                map_bytes = f.read()
        except FileNotFoundError:
            map_bytes = None
        return Run(proc.returncode, proc.stdout, proc.stderr, map_bytes,
                   snapshot(self.x))

    def check_outside(self, run=None):
        self.test.assertEqual(self._outside(), self.before,
                              "something changed outside the extraction "
                              "directory\n" + (run.describe() if run else ""))


def file_size_limit(limit):
    """A preexec_fn that caps the size of files the child writes, with
    SIGXFSZ ignored so that a write beyond the cap returns a short count or
    fails with EFBIG instead of killing the process."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def mapped_entries_exist(test, x, map_bytes, names, run):
    """Every mapped path of the map names what was really made under `x`:
    a directory for a path ending in a backslash, a regular file otherwise.
    `names` are the archive names in order, to split each line exactly."""
    lines = map_bytes.split(b"\r\n")
    test.assertEqual(lines[-1], b"", run.describe())
    lines = lines[:-1]
    test.assertEqual(len(lines), len(names), run.describe())
    for name, line in zip(names, lines):
        test.assertTrue(line.startswith(name + b" "), (name, line))
        mapped = line[len(name) + 1:]
        test.assertTrue(mapped, "empty mapped path for %r" % name)
        test.assertFalse(mapped.startswith((b"\\", b"/")), mapped)
        test.assertNotIn(b":", mapped)
        path = os.path.join(os.fsencode(x), mapped.replace(b"\\", b"/"))
        test.assertFalse(os.path.islink(path), mapped)
        if mapped.endswith(b"\\"):
            test.assertTrue(os.path.isdir(path), "%r: no directory" % mapped)
        else:
            test.assertTrue(os.path.isfile(path), "%r: no file" % mapped)


# ------------------------------------------------------------------ tests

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


def byte_pattern(size, seed=0):
    return bytes((i * 7 + seed + i // 251) & 0xFF for i in range(size))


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


def pipe_drained(pipe):
    """True once the reader of `pipe` has taken every byte written to it."""
    unread = fcntl.ioctl(pipe.fileno(), termios.FIONREAD, b"\0\0\0\0")
    return struct.unpack("i", unread)[0] == 0


class InterruptTest(unittest.TestCase):
    def test_signal_during_data_finishes_the_file(self):
        """SIGINT while a member's data is still coming: that member is
        written in full and keeps its time, no later member is extracted,
        and the run ends normally."""
        require_kippa(self)
        ws = Workspace(self)
        second = byte_pattern(70000, 5)
        members = [Member("first", b"1" * 100, mtime=708615951),
                   Member("second", second, mtime=726241511),
                   Member("third", b"3", mtime=726241510)]
        data = build_archive(members)
        cut = 1024 + 512 + 40000   # inside the data of "second"
        proc = subprocess.Popen(
            [KIPPA, "x", "g", ws.map, "f", "/dev/stdin"], cwd=ws.x,
            env=KIPPA_ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        try:
            proc.stdin.write(data[:cut])
            proc.stdin.flush()
            # The member is in hand once its file exists or, where the
            # file is made only with all of its data (a run with worker
            # threads), once kippa has taken all that it was given and
            # waits for more.
            second_path = os.path.join(ws.x, "second.27C")
            deadline = time.monotonic() + 30
            while not os.path.exists(second_path):
                self.assertLess(time.monotonic(), deadline,
                                "kippa never took the data of second")
                if pipe_drained(proc.stdin):
                    time.sleep(0.2)
                    break
                time.sleep(0.01)
            proc.send_signal(signal.SIGINT)
            time.sleep(0.1)
            proc.stdin.write(data[cut:])
        except BrokenPipeError:
            pass
        finally:
            proc.stdin.close()
        stdout = proc.stdout.read()
        stderr = proc.stderr.read()
        proc.stdout.close()
        proc.stderr.close()
        proc.wait(timeout=60)
        self.assertEqual(proc.returncode, 0, stderr)
        self.assertEqual(stderr, BANNER + summary(2))
        self.assertEqual(stdout, b"\nc .\nc .")
        with open(ws.map, "rb") as f:
            self.assertEqual(f.read(), b"first first.228\r\nsecond second.27C\r\n")
        tree = snapshot(ws.x)
        self.assertEqual(contents(tree), {b"first.228": b"1" * 100,
                                          b"second.27C": second})
        self.assertEqual(tree[b"second.27C"][2], dos_time(726241511) * 10**9)
        self.assertEqual(tree[b"first.228"][2], dos_time(708615951) * 10**9)


class ReplaceAndCollideTest(unittest.TestCase):
    def setUp(self):
        require_kippa(self)
        self.ws = Workspace(self)

    def test_collision_warns_naming_both_and_later_wins(self):
        members = [Member("documentab", b"first, longer content"),
                   Member("documentba", b"second"),
                   Member("sub/documentab", b"other directory: no collision"),
                   Member("c:/a/b", b"lower drive"),
                   Member("C:/a/b", b"upper drive")]
        run = self.ws.run(build_archive(members))
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.map, map_text([
            (b"documentab", b"document.422"),
            (b"documentba", b"document.422"),
            (b"sub/documentab", b"sub.14A\\document.422"),
            (b"c:/a/b", b"a.061\\b.062"),
            (b"C:/a/b", b"a.061\\b.062")]))
        self.assertEqual(run.stderr, BANNER
                         + b"kippa: documentba replaces documentab: both are "
                           b"stored as document.422\n"
                         + b'kippa: removing drive part "c:" from member names\n'
                         + b'kippa: removing leading "/" from member names\n'
                         + b"kippa: C:/a/b replaces c:/a/b: both are stored as "
                           b"a.061\\b.062\n"
                         + summary(5))
        self.assertEqual(contents(run.tree), {
            b"document.422": b"second",
            b"sub.14A": "d",
            b"sub.14A/document.422": b"other directory: no collision",
            b"a.061": "d",
            b"a.061/b.062": b"upper drive"})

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
