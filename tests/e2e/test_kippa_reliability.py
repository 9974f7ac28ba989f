"""kippa x where the tree, the paths or the process are not what they
should be: entries planted at a file's place, names that only differ in
case, a start directory moved during the run, archive reads that fail,
closed standard streams, careless map paths, scarce memory and names that
carry control characters."""

import errno
import os
import pty
import socket
import stat
import signal
import subprocess
import threading
import time
import unittest

import tarblocks
import kippa_helpers as kx
from kippa_helpers import Member


def dos_error(code):
    return b"DOS Error: " + os.strerror(code).encode() + b"\n"


class PlantedEntryTest(unittest.TestCase):
    """Whatever stands at a file's place is replaced by a new file or
    refused; nothing is ever written through it."""

    def setUp(self):
        kx.require_kippa(self)
        self.ws = kx.Workspace(self)
        self.place = os.path.join(self.ws.x, "readme.26E")
        self.outside = os.path.join(self.ws.root, "outside")
        with open(self.outside, "wb") as f:
            f.write(b"outside")

    def run_over(self):
        """Runs kippa x without looking into the tree afterwards: a FIFO
        there would block whoever opens it."""
        self.ws.write_archive(kx.build_archive([Member("readme", b"archive data")]))
        proc = subprocess.run([kx.KIPPA, "x", "g", self.ws.map, "f", self.ws.archive],
                              cwd=self.ws.x, env=kx.KIPPA_ENV, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
        with open(self.ws.map, "rb") as f:
            return kx.Run(proc.returncode, proc.stdout, proc.stderr, f.read(), None)

    def check_replaced(self, run):
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.map, b"readme readme.26E\r\n")
        with open(self.place, "rb") as f:
            self.assertEqual(f.read(), b"archive data")
        mode = os.lstat(self.place).st_mode
        self.assertTrue(stat.S_ISREG(mode))
        self.assertEqual(mode & 0o7000, 0, oct(mode))
        with open(self.outside, "rb") as f:
            self.assertEqual(f.read(), b"outside")

    def test_replaced(self):
        def hard_link():
            os.link(self.outside, self.place)

        def set_user_id():
            with open(self.place, "wb") as f:
                f.write(b"old")
            os.chmod(self.place, 0o6755)

        def read_only():
            with open(self.place, "wb") as f:
                f.write(b"old")
            os.chmod(self.place, 0o444)

        for plant in (hard_link, set_user_id, read_only):
            with self.subTest(plant.__name__):
                if os.path.lexists(self.place):
                    os.remove(self.place)
                plant()
                before = os.stat(self.outside)
                self.check_replaced(self.run_over())
                after = os.stat(self.outside)
                self.assertEqual((before.st_mtime_ns, before.st_nlink - (
                    plant is hard_link)), (after.st_mtime_ns, after.st_nlink))

    def test_refused(self):
        sockets = []

        def unix_socket():
            s = socket.socket(socket.AF_UNIX)
            s.bind(self.place)
            sockets.append(s)

        cases = [
            ("fifo", lambda: os.mkfifo(self.place), errno.EEXIST),
            ("device", lambda: os.mknod(self.place, stat.S_IFCHR | 0o666,
                                        os.makedev(1, 3)), errno.EEXIST),
            ("socket", unix_socket, errno.EEXIST),
            ("symbolic link", lambda: os.symlink(self.outside, self.place), errno.ELOOP),
            ("directory", lambda: os.mkdir(self.place), errno.EISDIR),
        ]
        for name, plant, code in cases:
            with self.subTest(name):
                if os.path.isdir(self.place) and not os.path.islink(self.place):
                    os.rmdir(self.place)
                elif os.path.lexists(self.place):
                    os.remove(self.place)
                try:
                    plant()
                except PermissionError:
                    self.skipTest("cannot make a %s here" % name)
                run = self.run_over()
                self.assertEqual(run.status, 40, run.describe())
                self.assertEqual(run.stdout, b"\nc ")
                self.assertEqual(run.stderr, kx.BANNER + kx.cannot_create(b"readme", b"readme.26E")
                                 + dos_error(code))
                self.assertEqual(run.map, b"")
                with open(self.outside, "rb") as f:
                    self.assertEqual(f.read(), b"outside")
        for s in sockets:
            s.close()


class CaseCollisionTest(unittest.TestCase):
    def test_names_that_differ_in_case_only(self):
        """DOS reads both as one name: the later is stored as a variant,
        in the directory of the other spelling too, and nothing is lost."""
        kx.require_kippa(self)
        cases = [
            ([Member("Ab", b"1"), Member("aB", b"2")],
             b"kippa: aB is stored as aB~1.0A3: aB.0A3 holds Ab\n",
             {b"Ab.0A3": b"1", b"aB~1.0A3": b"2"}),
            ([Member("Ab/x", b"1"), Member("aB/x", b"2")],
             b"kippa: aB/x is stored as aB.0A3\\x~1.078: aB.0A3\\x.078 holds Ab/x\n",
             {b"Ab.0A3": "d", b"Ab.0A3/x.078": b"1", b"aB.0A3": "d", b"aB.0A3/x~1.078": b"2"}),
            ([Member("same", b"1"), Member("Other", b"2")], b"",
             {b"same.1A6": b"1", b"Other.202": b"2"}),
        ]
        for members, warning, tree in cases:
            with self.subTest(members[1].name):
                run = kx.Workspace(self).run(kx.build_archive(members))
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(run.stderr, kx.BANNER + warning + kx.summary(2))
                self.assertEqual(kx.contents(run.tree), tree)


class StartDirectoryTest(unittest.TestCase):
    def test_moved_and_replaced_during_the_run(self):
        """The start directory is renamed and a link to elsewhere put in its
        place while kippa waits for the next member: the files still land
        in the directory the run began in."""
        kx.require_kippa(self)
        ws = kx.Workspace(self)
        elsewhere = os.path.join(ws.root, "elsewhere")
        os.mkdir(elsewhere)
        first = tarblocks.member(b"d/first", b"1")
        rest = tarblocks.archive(tarblocks.member(b"second", b"2"),
                                 tarblocks.member(b"d/third", b"3"))
        proc = subprocess.Popen([kx.KIPPA, "x", "g", ws.map, "f", "/dev/stdin"],
                                cwd=ws.x, env=kx.KIPPA_ENV, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdin.write(first)
        proc.stdin.flush()
        moved = os.path.join(ws.root, "moved")
        deadline = time.time() + 10
        while not os.path.exists(os.path.join(ws.x, "d.064", "first.228")):
            self.assertLess(time.time(), deadline)
            time.sleep(0.01)
        time.sleep(0.1)
        os.rename(ws.x, moved)
        os.symlink(elsewhere, ws.x)
        out, err = proc.communicate(rest, timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(kx.contents(kx.snapshot(moved)), {
            b"d.064": "d", b"d.064/first.228": b"1", b"second.27C": b"2",
            b"d.064/third.21B": b"3"})


    def test_directory_swapped_for_a_link_during_the_run(self):
        """A directory of the tree is moved away and a symbolic link put in
        its place while kippa waits for the next member, which must enter
        it again: the run ends there (status 30), and the message says that
        a symbolic link stands where the directory was."""
        kx.require_kippa(self)
        ws = kx.Workspace(self)
        elsewhere = os.path.join(ws.root, "elsewhere")
        os.mkdir(elsewhere)
        first = tarblocks.member(b"d/first", b"1") + tarblocks.member(b"second", b"2")
        rest = tarblocks.archive(tarblocks.member(b"d/third", b"3"))
        proc = subprocess.Popen([kx.KIPPA, "x", "g", ws.map, "f", "/dev/stdin"],
                                cwd=ws.x, env=kx.KIPPA_ENV, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdin.write(first)
        proc.stdin.flush()
        deadline = time.time() + 10
        while not os.path.exists(os.path.join(ws.x, "second.27C")):
            self.assertLess(time.time(), deadline)
            time.sleep(0.01)
        kx.wait_until_reading_pipe(self, proc)
        os.rename(os.path.join(ws.x, "d.064"), os.path.join(ws.root, "moved"))
        os.symlink(elsewhere, os.path.join(ws.x, "d.064"))
        out, err = proc.communicate(rest, timeout=30)
        self.assertEqual(proc.returncode, 30, err)
        self.assertEqual(err, kx.BANNER + b"kippa: cannot make or enter the directory d.064\\\n"
                         + dos_error(errno.ELOOP))
        self.assertEqual(os.listdir(elsewhere), [])


class FailedReadTest(unittest.TestCase):
    def test_end_test_that_fails_is_a_failed_read(self):
        """/proc/self/mem opens but every read at its start fails: the test
        for the end of the archive meets the failure first."""
        kx.require_kippa(self)
        for options in ("tv", "x"):
            with self.subTest(options):
                ws = kx.Workspace(self)
                proc = subprocess.run([kx.KIPPA, options, "g", ws.map, "f", "/proc/self/mem"],
                                      cwd=ws.x, capture_output=True, timeout=30)
                self.assertEqual(proc.returncode, 5, proc.stderr)
                self.assertEqual(proc.stderr, kx.BANNER + kx.cannot_read(b"/proc/self/mem")
                                 + dos_error(errno.EIO))
                self.assertEqual(proc.stdout, b"")


class CarelessPathTest(unittest.TestCase):
    def setUp(self):
        kx.require_kippa(self)
        self.ws = kx.Workspace(self)
        self.data = kx.build_archive([Member("readme", b"R"), Member("other", b"O")])
        self.ws.write_archive(self.data)

    def run_kippa(self, *args):
        return subprocess.run([kx.KIPPA] + list(args), cwd=self.ws.x, env=kx.KIPPA_ENV,
                              capture_output=True, timeout=30)

    def test_map_that_is_the_archive(self):
        link = os.path.join(self.ws.root, "hard.tar")
        os.link(self.ws.archive, link)
        symlink = os.path.join(self.ws.root, "soft.tar")
        os.symlink(self.ws.archive, symlink)
        for map_path in (self.ws.archive, link, symlink, "../a.tar"):
            with self.subTest(map_path):
                proc = self.run_kippa("x", "g", map_path, "f", self.ws.archive)
                self.assertEqual(proc.returncode, 3, proc.stderr)
                self.assertEqual(proc.stderr, kx.BANNER + b"kippa: the map file " +
                                 map_path.encode() + b" is the archive\n")
                with open(self.ws.archive, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                self.assertEqual(os.listdir(self.ws.x), [])

    def test_member_whose_file_is_the_map(self):
        proc = self.run_kippa("x", "g", "readme.26E", "f", self.ws.archive)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertEqual(proc.stderr, kx.BANNER + b"kippa: skipping readme: its file would be "
                         b"the map file\n" + kx.summary(2))
        with open(os.path.join(self.ws.x, "readme.26E"), "rb") as f:
            self.assertEqual(f.read(), b"other other.%03X\r\n" % sum(b"other"))

    def test_host_paths_are_taken_as_they_stand(self):
        for name in ("q:b.tar", "c\\d.tar", "e:\\f.tar"):
            with self.subTest(name):
                with open(os.path.join(self.ws.x, name), "wb") as f:
                    f.write(self.data)
                proc = self.run_kippa("tf", name)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout, b"\nreadme\nother\n")


class ProcessStartTest(unittest.TestCase):
    def setUp(self):
        kx.require_kippa(self)

    @unittest.skipIf(os.environ.get("KIPPA_REAL"), "valgrind needs the streams itself")
    def test_closed_standard_streams(self):
        """The map file must not become descriptor 1 or 2 and take the
        progress marks and the summary."""
        ws = kx.Workspace(self)
        ws.write_archive(kx.build_archive([Member("readme", b"R")]))
        for closed in ((1,), (2,), (0, 1, 2)):
            with self.subTest(closed):
                proc = subprocess.run(
                    [kx.KIPPA, "xv", "g", ws.map, "f", ws.archive], cwd=ws.x,
                    preexec_fn=lambda: [os.close(fd) for fd in closed],
                    stdin=subprocess.DEVNULL if 0 not in closed else None,
                    capture_output=False, timeout=30)
                self.assertEqual(proc.returncode, 0)
                with open(ws.map, "rb") as f:
                    self.assertEqual(f.read(), b"readme readme.26E\r\n")

    @unittest.skipIf(os.environ.get("KIPPA_REAL"), "valgrind needs more than any limit allows")
    def test_memory_that_runs_out(self):
        """Under a tight address-space limit kippa either cannot be loaded
        at all or ends with status 4 and its message, never with an abort."""
        if kx.sanitized():
            self.skipTest("a sanitizer build reserves more than any limit allows")
        ws = kx.Workspace(self)
        ws.write_archive(kx.build_archive([Member("readme", b"R")]))
        seen = set()
        for kib in range(1500, 12000, 50):
            proc = subprocess.run(["prlimit", "--as=%d" % (kib * 1024), kx.KIPPA, "tf",
                                   ws.archive], cwd=ws.x, capture_output=True, timeout=30)
            if proc.returncode == 0:
                break
            if proc.returncode == 127 or (proc.returncode == -signal.SIGSEGV and
                                          proc.stderr == b""):
                # The dynamic loader gave up before kippa ran: it exits with
                # 127, or faults where its first mapping fails.
                continue
            self.assertEqual(proc.returncode, 4, (kib, proc.stderr))
            self.assertTrue(proc.stderr.endswith(b"Not enough memory\n"), proc.stderr)
            seen.add(kib)
        self.assertTrue(seen, "no limit made the memory run out")


class ControlCharacterTest(unittest.TestCase):
    def setUp(self):
        kx.require_kippa(self)
        self.ws = kx.Workspace(self)
        self.name = b"../\x1b]0;owned\x07\x1b[2J"
        self.ws.write_archive(kx.build_archive([Member(self.name, b"x")]))

    def test_warnings_are_escaped(self):
        run = self.ws.run()
        self.assertEqual(run.status, 2, run.describe())
        self.assertEqual(run.stderr, kx.BANNER + b"kippa: skipping ../\\033]0;owned\\007\\033[2J: "
                         b"it climbs out of the extraction directory\n" + kx.summary(1))

    def test_listing_is_escaped_on_a_terminal_only(self):
        proc = subprocess.run([kx.KIPPA, "tf", self.ws.archive], capture_output=True,
                              timeout=30)
        self.assertEqual(proc.stdout, b"\n" + self.name + b"\n")
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([kx.KIPPA, "tf", self.ws.archive], stdout=slave,
                                    stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            os.close(slave)
            out = kx.read_until_closed(master)
            proc.wait(timeout=30)
        finally:
            os.close(master)
        self.assertIn(b"../\\033]0;owned\\007\\033[2J", out)
        self.assertNotIn(b"\x1b", out)


if __name__ == "__main__":
    unittest.main()


class EndingSignalTest(unittest.TestCase):
    """SIGPIPE and SIGXFSZ never end kippa: the write that meets the closed
    pipe or the file-size limit fails, and the run ends through its failure
    exit with a whole map."""

    def test_closed_pipe_and_file_size_limit(self):
        kx.require_kippa(self)
        members = [Member("f%d" % n, b"x" * 3000) for n in range(40)]
        lines = kx.map_text([(m.name, kx.mapped_path(m.name)) for m in members])
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)

        def limit(size):
            def apply():
                import resource
                resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
            return apply

        cases = [
            ("closed pipe", members, dict(stdout=write_end), 5,
             dos_error(errno.EPIPE), lines),
            ("file size limit", members[:2] + [Member("big", b"y" * 20000)],
             dict(stdout=subprocess.DEVNULL, preexec_fn=limit(10000)), 6,
             b"\n big is lost while writing\n",
             kx.map_text([(m.name, kx.mapped_path(m.name)) for m in members[:2]])),
        ]
        for name, archive_members, options, status, tail, map_bytes in cases:
            with self.subTest(name):
                ws = kx.Workspace(self)
                ws.write_archive(kx.build_archive(archive_members))
                proc = subprocess.run([kx.KIPPA, "xv", "g", ws.map, "f", ws.archive],
                                      cwd=ws.x, env=kx.KIPPA_ENV, stdin=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=30, **options)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertTrue(proc.stderr.endswith(tail), proc.stderr)
                with open(ws.map, "rb") as f:
                    got = f.read()
                want = map_bytes or kx.map_text(
                    [(m.name, kx.mapped_path(m.name)) for m in archive_members])
                self.assertEqual(got, want)
