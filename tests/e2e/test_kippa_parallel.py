"""Stress tests of kippa x with worker threads: each archive is extracted
twice, as kippa runs by default (worker threads make small members' files
while the main thread reads on) and with KIPPA_THREADS=1 (one thread does
all), and the two runs must leave the same status, output and error
streams, map file and tree, file times included.

The archives hold many members in few and in many directories, names that
collide within a directory and across directories, entries planted before
the run, a disk that fills in the middle of the workers' batches, and an
archive cut short; an interrupt in the middle of a batch must end the run
with a map that names exactly the files made.

Disks are small tmpfs mounts (root only; skipped with a message where
mounting fails).
"""

import os
import random
import re
import signal
import subprocess
import time
import unittest

import kippa_helpers as kx
import tarblocks
from kippa_helpers import Member, mount_tmpfs


def files_in(names, directories, seed, sizes=(0, 3000)):
    """`names` members spread over the directory names given, of random
    sizes and times."""
    rng = random.Random(seed)
    members = []
    for directory in directories:
        members.append(Member(directory))
    for number in range(names):
        directory = directories[number * 7 % len(directories)] if directories else ""
        size = rng.randint(*sizes)
        members.append(Member("%sfile%05d.c" % (directory, number),
                              rng.randbytes(size), mtime=700000000 + number * 61))
    return members


def many_directories(count):
    return ["top%02d/" % (n // 40) if n % 40 == 0 else "top%02d/sub%03d/" % (n // 40, n)
            for n in range(count)]


class BothWaysTest(unittest.TestCase):
    """The table: each case extracted both ways into fresh workspaces."""

    def setUp(self):
        kx.require_kippa(self)

    def both_ways(self, members, set_up=None, cut=None, through_pipe=False, data=None):
        """Extracts `members` (or the archive `data`; cut to `cut` bytes when
        given) both ways (kx.both_ways); returns the run with worker
        threads."""
        if data is None:
            data = kx.build_archive(members)
        if cut is not None:
            data = data[:cut]
        return kx.both_ways(self, data, set_up, through_pipe)

    def test_layouts_and_collisions(self):
        collide = [Member("a/x+1", b"first"), Member("a/x=1", b"second"),
                   Member("dir+1/f", b"third"), Member("dir=1/f", b"fourth"),
                   Member("Ab", b"upper"), Member("aB", b"lower"), Member("a/x+1", b"again")]
        in_the_way = files_in(200, ["c/"], 14)
        in_the_way += [Member("c/f"), Member("c/f/g", b"g")] + files_in(200, ["c/"], 15)
        cases = [
            ("many members in few directories", files_in(3000, ["one/", "two/", "three/"], 1)),
            ("a directory where a file stands", in_the_way),
            ("many members in many directories", files_in(3000, many_directories(400), 2)),
            ("members in the start directory", files_in(1500, [], 3)),
            ("collisions within and across directories",
             files_in(500, ["a/", "dir+1/"], 4) + collide + files_in(500, ["a/", "dir=1/"], 5)),
            ("sizes around the pool's limits",
             files_in(40, ["m/"], 6, sizes=(30000, 70000)) +
             [Member("m/large", bytes(1 << 20))] + files_in(300, ["m/", "n/"], 7)),
            ("links among small files",
             files_in(300, ["l/"], 8)[:150] + [Member("l/link", link="target")] +
             files_in(300, ["l/"], 9)),
        ]
        for label, members in cases:
            with self.subTest(label):
                run = self.both_ways(members, through_pipe=label.startswith("collisions"))
                status = 30 if members is in_the_way else 0
                self.assertEqual(run.status, status, run.describe())
                if status != 30:
                    self.assertTrue(run.stderr.endswith(
                        kx.summary(sum(1 for m in members if not m.is_link))), run.describe())

    def test_planted_entries(self):
        """What stands in the tree before the run: a regular file is
        replaced, a directory or a symbolic link at a file's name ends the run
        at that member, with nothing of the later members."""
        members = files_in(800, ["p/", "q/"], 10)
        target = members[400].name.decode()

        def plant(kind):
            def set_up(ws):
                path = os.path.join(ws.x, kx.mapped_path(target.encode()).decode().replace("\\", "/"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if kind == "file":
                    with open(path, "wb") as f:
                        f.write(b"planted")
                elif kind == "directory":
                    os.mkdir(path)
                else:
                    os.symlink("/nonexistent", path)
            return set_up

        for kind, status in (("file", 0), ("directory", 40), ("link", 40)):
            with self.subTest(kind):
                run = self.both_ways(members, plant(kind))
                self.assertEqual(run.status, status, run.describe())

    def test_disk_that_fills_in_a_batch(self):
        """A tmpfs that runs out of blocks, or of inodes, while the workers
        hold many members of several directories."""
        members = files_in(1500, many_directories(30), 11, sizes=(500, 3000))
        for options in ("size=512k", "size=4m,nr_inodes=700"):
            for through_pipe in (False, True):
                with self.subTest(options, through_pipe=through_pipe):
                    run = self.both_ways(members, lambda ws: mount_tmpfs(self, ws.x, options),
                                         through_pipe=through_pipe)
                    self.assertNotEqual(run.status, 0, run.describe())

    def test_archive_cut_short_in_a_batch(self):
        members = files_in(1000, many_directories(20), 12)
        data = kx.build_archive(members)
        for cut in (len(data) // 2, len(data) // 2 + 700, len(data) - 1024 - 300):
            for through_pipe in (False, True):
                with self.subTest(cut=cut, through_pipe=through_pipe):
                    run = self.both_ways(members, cut=cut, through_pipe=through_pipe)
                    self.assertEqual(run.status, 6, run.describe())

    def test_member_of_the_main_thread_cut_short_behind_a_batch(self):
        """Small files in flight, then a member that the main thread takes
        (a directory with data, a large file) whose data ends early: its
        walk and map line stand, as the one-thread run leaves them."""
        before = kx.build_archive(files_in(300, ["d/", "e/"], 17))[:-1024]
        for label, last in (("directory with data",
                             tarblocks.member(b"f/", bytes(5000), typeflag=b"0")),
                            ("large file", tarblocks.member(b"f/large", bytes(2 << 20)))):
            for through_pipe in (False, True):
                with self.subTest(label, through_pipe=through_pipe):
                    data = before + last[:2048]
                    run = self.both_ways(None, data=data, through_pipe=through_pipe)
                    self.assertEqual(run.status, 6, run.describe())


class ClosedPipeTest(unittest.TestCase):
    def test_output_to_a_closed_pipe(self):
        """The output stream is a pipe that no one reads: the write that
        finds it broken ends the run (status 5, "Broken pipe"; SIGPIPE is
        ignored) at the same member both ways, with the same map and tree."""
        kx.require_kippa(self)
        members = files_in(3000, many_directories(30), 16)
        data = kx.build_archive(members)
        results = []
        for threads in (None, 1):
            ws = kx.Workspace(self)
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                run = ws.run(data, options="xv", stdout=write_end, timeout=300,
                             env=kx.threads_env(threads))
            finally:
                os.close(write_end)
            results.append((run.status, run.stderr, run.map, run.tree))
        self.assertEqual(results[0][0], 5)
        self.assertTrue(results[0][1].endswith(b"DOS Error: Broken pipe\n"), results[0][1])
        self.assertEqual(results[0], results[1])


class InterruptTest(unittest.TestCase):
    def test_interrupt_in_a_batch_leaves_a_map_of_the_files_made(self):
        """SIGINT while the workers hold many members: the run ends after the
        members in hand with the status of the signal, the map names exactly
        the files made, and they are the archive's first members."""
        kx.require_kippa(self)
        ws = kx.Workspace(self)
        members = files_in(4000, many_directories(50), 13, sizes=(100, 2000))
        data = kx.build_archive(members)
        half = len(data) // 2
        proc = subprocess.Popen([kx.KIPPA, "x", "g", ws.map, "f", "/dev/stdin"], cwd=ws.x,
                                env=kx.threads_env(None), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            proc.stdin.write(data[:half])
            proc.stdin.flush()
            kx.wait_until_reading_pipe(self, proc)
            proc.send_signal(signal.SIGINT)
            time.sleep(0.2)
            proc.stdin.write(data[half:])
        except BrokenPipeError:
            pass
        finally:
            proc.stdin.close()
        stdout = proc.stdout.read()
        stderr = proc.stderr.read()
        proc.stdout.close()
        proc.stderr.close()
        proc.wait(timeout=120)
        # The normal end, or the signal's status where the platform reports
        # the signal that ended the run.
        self.assertIn(proc.returncode, (0, 128 + signal.SIGINT), stderr)
        said = re.fullmatch(kx.BANNER + rb"kippa: interrupted; finishing (\S+), interrupt again to "
                            rb"stop at once\nkippa: stopped by SIGINT after (\d+) members; the rest "
                            rb"of the archive was not read\n\nprocessed (\d+) file\(s\)\.\n", stderr)
        self.assertTrue(said, stderr)
        with open(ws.map, "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        lines = lines[:-1]
        # The member in hand was the last one made; every member taken has its line.
        self.assertEqual((lines[-1].split(b" ")[0], int(said[2])), (said[1], len(lines)))
        self.assertGreater(len(lines), 0)
        self.assertLess(len(lines), len(members))
        expected = [m.name + b" " + kx.mapped_path(m.name) for m in members[:len(lines)]]
        self.assertEqual(lines, expected)
        tree = kx.contents(kx.snapshot(ws.x))
        files = {path for path, value in tree.items() if value != "d"}
        named = {kx.mapped_path(m.name).replace(b"\\", b"/")
                 for m in members[:len(lines)] if not m.is_directory}
        self.assertEqual(files, named)
        self.assertEqual(stdout.count(b"c ."), len(lines))


if __name__ == "__main__":
    unittest.main()
