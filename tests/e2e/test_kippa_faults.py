"""End-to-end tests of kippa x when the system fails it: a disk that runs
out of blocks or of inodes at several points, a map file on a full disk, an
archive that cannot be read, an extraction directory that cannot be
written, and interrupts in the middle of a large member.

In every case the run ends with the status and message that its cause has,
the map file holds a line for every member whose file was made, and
nothing outside the extraction directory changes. (test_kippa_failures
covers the first full-disk write, RLIMIT_FSIZE and a subdirectory that
cannot be written; these tests go on from there.)

Disks are small tmpfs mounts (root only; skipped with a message where
mounting fails), unprivileged runs go through setpriv (skipped with a
message where it cannot run kippa as nobody).
"""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import test_kippa_extract as kx
from test_kippa_extract import Member

NOBODY = 65534
DOS_ERROR = re.compile(rb"DOS Error: ([^\n]+)\n")
ENOSPC_TEXT = os.strerror(28).encode()
EACCES_TEXT = os.strerror(13).encode()


def mount_tmpfs(test, path, options):
    """Mounts a tmpfs with `options` on `path` for the rest of the test."""
    if os.geteuid() != 0:
        test.skipTest("mounting a tmpfs needs root")
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                          capture_output=True)
    if proc.returncode != 0:
        test.skipTest("cannot mount a tmpfs (%s): %r" % (options, proc.stderr))
    test.addCleanup(subprocess.run, ["umount", "-l", path])


def require_nobody(test):
    probe = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                            "--clear-groups", kx.KIPPA], capture_output=True)
    if probe.returncode != 1:
        test.skipTest("cannot run kippa as uid %d through setpriv (status %d, %r)"
                      % (NOBODY, probe.returncode, probe.stderr[-200:]))


class FullDiskTest(unittest.TestCase):
    def setUp(self):
        kx.require_kippa(self)
        self.ws = kx.Workspace(self)

    def check_dos_error(self, run, status, text):
        self.assertEqual(run.status, status, run.describe())
        self.assertEqual(run.stderr, kx.BANNER + b"DOS Error: " + text + b"\n")

    def test_out_of_inodes(self):
        """A tmpfs of three inodes (its root and two more): the third thing
        the run makes fails, a directory with status 30, a file with 40."""
        cases = [
            ("directory", [Member("a", b"A" * 700), Member("d/"), Member("d/e/f", b"F")],
             30, [(b"a", b"a.061"), (b"d/", b"d.064\\")],
             {b"a.061": b"A" * 700, b"d.064": "d"}),
            ("file", [Member("d/"), Member("d/a", b"A"), Member("b", b"B")],
             40, [(b"d/", b"d.064\\"), (b"d/a", b"d.064\\a.061")],
             {b"d.064": "d", b"d.064/a.061": b"A"}),
        ]
        for label, members, status, lines, tree in cases:
            with self.subTest(label):
                ws = kx.Workspace(self)
                mount_tmpfs(self, ws.x, "size=64k,nr_inodes=3")
                run = ws.run(kx.build_archive(members))
                self.check_dos_error(run, status, ENOSPC_TEXT)
                self.assertEqual(run.stdout, b"\nc ." * (len(members) - 1) + b"\nc ")
                self.assertEqual(run.map, kx.map_text(lines))
                self.assertEqual(kx.contents(run.tree), tree)
                kx.mapped_entries_exist(self, ws.x, run.map, [a for a, _ in lines], run)
                ws.check_outside(run)

    def test_full_disk_in_a_later_member(self):
        """64 KiB of blocks: two members fill most of it, the third is cut
        inside a whole chunk of its data; the map has all three lines."""
        mount_tmpfs(self, self.ws.x, "size=64k")
        first, second = kx.byte_pattern(20000, 1), kx.byte_pattern(30000, 2)
        third = kx.byte_pattern(50000, 3)
        members = [Member("d/"), Member("d/first", first), Member("second", second),
                   Member("d/third", third)]
        run = self.ws.run(kx.build_archive(members))
        self.assertEqual(run.status, 6, run.describe())
        self.assertEqual(run.stderr, kx.BANNER + b"\n d/third is lost while writing")
        self.assertEqual(run.stdout, b"\nc ." * 4)
        lines = [(b"d/", b"d.064\\"), (b"d/first", b"d.064\\first.228"),
                 (b"second", b"second.27C"), (b"d/third", b"d.064\\third.21B")]
        self.assertEqual(run.map, kx.map_text(lines))
        kx.mapped_entries_exist(self, self.ws.x, run.map, [a for a, _ in lines], run)
        got = kx.contents(run.tree)
        self.assertEqual((got[b"d.064/first.228"], got[b"second.27C"]), (first, second))
        kept = got[b"d.064/third.21B"]
        self.assertLess(len(kept), len(third))
        self.assertEqual(kept, third[:len(kept)])
        self.ws.check_outside(run)

    def test_map_on_a_full_disk(self):
        """A map line that finds no room ends the run as any failed write
        does; the map holds the lines that fitted, from the first on."""
        maps = os.path.join(self.ws.root, "maps")
        os.mkdir(maps)
        mount_tmpfs(self, maps, "size=4k")
        self.ws.mark()
        members = [Member("directory-%03d/file-%03d.txt" % (n, n), b"%d" % n)
                   for n in range(2000)]
        map_path = os.path.join(maps, "map.txt")
        run = self.ws.run(kx.build_archive(members), map_path=map_path)
        self.assertEqual(run.status, 5, run.describe())
        self.assertEqual(run.stderr, kx.BANNER + b"DOS Error: No space left on device\n")
        whole = kx.map_text([(m.name, kx.mapped_path(m.name)) for m in members])
        self.assertTrue(run.map, "nothing of the map was written")
        self.assertEqual(run.map, whole[:len(run.map)])
        os.remove(map_path)
        self.ws.check_outside(run)


class UnprivilegedTest(unittest.TestCase):
    """Runs as nobody: an archive it may not read, and an extraction
    directory it may not write."""

    def setUp(self):
        kx.require_kippa(self)
        require_nobody(self)
        self.ws = kx.Workspace(self)
        os.chmod(self.ws.root, 0o755)
        # The map file is the workspace's own, made beforehand for nobody.
        with open(self.ws.map, "wb") as f:
            f.write(b"old map\r\n")
        os.chown(self.ws.map, NOBODY, NOBODY)

    def test_unreadable_archive(self):
        self.ws.write_archive(kx.build_archive([Member("a", b"A")]))
        os.chmod(self.ws.archive, 0o600)
        os.chown(self.ws.x, NOBODY, NOBODY)
        for options, map_after in (("tv", b"old map\r\n"), ("x", b"")):
            with self.subTest(options=options):
                run = self.ws.run(options=options, user=NOBODY)
                self.assertEqual(run.status, 3, run.describe())
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr,
                                 kx.BANNER + b"DOS Error: " + EACCES_TEXT + b"\n")
                # With x the map is emptied before the archive is opened;
                # without, it is not touched.
                self.assertEqual(run.map, map_after)
                self.assertEqual(run.tree, {})
                self.ws.check_outside(run)

    def test_extraction_directory_without_write_permission(self):
        """Members that go into a writable subdirectory are extracted; the
        first one that must make something in the extraction directory
        itself ends the run: 40 for a file, 30 for a directory."""
        sub = os.path.join(self.ws.x, "sub.14A")
        os.mkdir(sub)
        os.chown(sub, NOBODY, NOBODY)
        os.chmod(self.ws.x, 0o555)
        self.addCleanup(os.chmod, self.ws.x, 0o755)
        self.ws.write_archive(b"")
        self.ws.mark()
        for last, status in (("top", 40), ("top/", 30), ("top/file", 30)):
            with self.subTest(last=last):
                members = [Member("sub/a", b"A" * 3000), Member("sub/b/", b""),
                           Member(last, b"T")]
                self.ws.write_archive(kx.build_archive(members))
                run = self.ws.run(user=NOBODY)
                self.assertEqual(run.status, status, run.describe())
                self.assertEqual(run.stderr,
                                 kx.BANNER + b"DOS Error: " + EACCES_TEXT + b"\n")
                lines = [(b"sub/a", b"sub.14A\\a.061"), (b"sub/b/", b"sub.14A\\b.062\\")]
                self.assertEqual(run.map, kx.map_text(lines))
                kx.mapped_entries_exist(self, self.ws.x, run.map, [a for a, _ in lines], run)
                self.assertEqual(kx.contents(run.tree), {
                    b"sub.14A": "d", b"sub.14A/a.061": b"A" * 3000, b"sub.14A/b.062": "d"})
                self.ws.check_outside(run)


class InterruptTest(unittest.TestCase):
    """A signal in the middle of a 4 MiB member while extracting from a
    pipe: the member in hand is written in full, no later member is
    touched, and the run ends normally. A second signal ends the run at
    once, and the map still holds the line of every member whose file was
    made."""

    BIG = 4 << 20

    def setUp(self):
        kx.require_kippa(self)
        self.big = kx.byte_pattern(self.BIG, 9)
        self.archive = kx.build_archive([Member("first", b"1" * 100), Member("big", self.big),
                                         Member("after", b"never extracted")])
        self.cut = 1024 + 512 + self.BIG // 2

    def start(self, ws):
        proc = subprocess.Popen([kx.KIPPA, "x", "g", ws.map, "f", "/dev/stdin"], cwd=ws.x,
                                env=kx.KIPPA_ENV, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        self.addCleanup(self.reap, proc)
        proc.stdin.write(self.archive[:self.cut])
        proc.stdin.flush()
        # Once big.132 holds data, kippa is inside the big member's copy.
        path = os.path.join(ws.x, "big.132")
        deadline = time.monotonic() + 60
        while not (os.path.exists(path) and os.path.getsize(path) > 0):
            self.assertLess(time.monotonic(), deadline, "kippa never wrote big.132")
            time.sleep(0.01)
        return proc

    @staticmethod
    def reap(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            try:
                stream.close()
            except (BrokenPipeError, ValueError):
                pass

    def finish(self, proc, rest):
        try:
            proc.stdin.write(rest)
            proc.stdin.close()
        except BrokenPipeError:
            pass
        out, err = proc.stdout.read(), proc.stderr.read()
        return proc.wait(60), out, err

    def test_signal_finishes_the_member_in_hand(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signal.Signals(signum).name):
                ws = kx.Workspace(self)
                proc = self.start(ws)
                proc.send_signal(signum)
                status, out, err = self.finish(proc, self.archive[self.cut:])
                self.assertEqual((status, out, err),
                                 (0, b"\nc .\nc .", kx.BANNER + kx.summary(2)))
                with open(ws.map, "rb") as f:
                    self.assertEqual(f.read(), b"first first.228\r\nbig big.132\r\n")
                self.assertEqual(kx.contents(kx.snapshot(ws.x)),
                                 {b"first.228": b"1" * 100, b"big.132": self.big})
                ws.check_outside()

    def test_second_signal_keeps_the_map_lines(self):
        ws = kx.Workspace(self)
        proc = self.start(ws)
        proc.send_signal(signal.SIGINT)
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(20)
        except subprocess.TimeoutExpired:
            self.fail("kippa kept waiting for the member after a second signal")
        self.assertNotEqual(status, 0)
        with open(ws.map, "rb") as f:
            self.assertEqual(f.read(), b"first first.228\r\nbig big.132\r\n")
        tree = kx.contents(kx.snapshot(ws.x))
        self.assertEqual(sorted(tree), [b"big.132", b"first.228"])
        self.assertEqual(tree[b"big.132"], self.big[:len(tree[b"big.132"])])
        ws.check_outside()


if __name__ == "__main__":
    unittest.main()
