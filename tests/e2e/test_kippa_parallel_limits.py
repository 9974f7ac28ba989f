"""kippa x with worker threads where the system is short of what the
workers need, or the run is ended from outside while members are in flight.

Every row of the tables is run as kippa runs by default (worker threads)
and with KIPPA_THREADS=1, under the same resource limits (set with
setrlimit in the child, as `ulimit` and `prlimit` do), and the two runs
must leave the same status, output and error streams, map file and tree.
Descriptors, memory and threads that only the workers need make the run go
on with one thread; a run ended by a signal leaves no file without its map
line but the one of the member in hand, as the one-thread run does; and
archives that would make the reading take memory without bound (sparse
maps, global records) are read within a bound.
"""

import bz2
import os
import random
import resource
import shutil
import signal
import subprocess
import time
import unittest

import kippa_helpers as kx
import tarblocks
from kippa_helpers import Member


def limits(**bounds):
    """A preexec_fn that sets the given resource limits (RLIMIT_NOFILE as
    nofile=..., RLIMIT_AS as memory=...) in the child."""
    kinds = {"nofile": resource.RLIMIT_NOFILE, "memory": resource.RLIMIT_AS}

    def set_limits():
        for name, value in bounds.items():
            resource.setrlimit(kinds[name], (value, value))
    return set_limits


def small_files(count, directories, seed=1, size=(0, 400), first=0):
    rng = random.Random(seed)
    return [Member("d%03d/f%05d.txt" % (number % directories, number),
                   rng.randbytes(rng.randint(*size)), mtime=700000000 + number)
            for number in range(first, first + count)]


class BothWays(unittest.TestCase):
    """Tests whose rows are each extracted both ways (kx.both_ways)."""

    def setUp(self):
        kx.require_kippa(self)


class HeldDirectoryTest(BothWays):
    def test_directories_that_differ_in_case(self):
        """Directories whose mapped names differ only in the case of their
        letters are two directories here: each file lands in its own."""
        cases = [
            ("two files", [Member("aB/one.txt", b"one"), Member("Ab/two.txt", b"two")]),
            ("among others", small_files(300, 7) + [Member("aB/one.txt", b"one"),
                                                   Member("Ab/two.txt", b"two"),
                                                   Member("aB/three.txt", b"three")]
             + small_files(300, 7, seed=2, first=300)),
            ("deeper", [Member("x/Dir/a", b"a"), Member("x/dIr/b", b"b"),
                        Member("x/Dir/c", b"c"), Member("x/DIR/d", b"d")]),
        ]
        for label, members in cases:
            with self.subTest(label):
                run = kx.both_ways(self, kx.build_archive(members))
                self.assertEqual(run.status, 0, run.describe())
                last = {kx.mapped_path(m.name).replace(b"\\", b"/"): m.data for m in members}
                for path, data in last.items():
                    self.assertEqual(run.tree[path][1], data, path)


class ResourceLimitTest(BothWays):
    def test_descriptors(self):
        """Descriptor limits from what the one-thread run just lives with to
        a few more than the workers' first batches hold; the first member
        is a directory a dozen levels down, made before any file."""
        members = [Member("deep/" + "d/" * 11)] + small_files(900, 300)
        data = kx.build_archive(members)
        with open(kx.KIPPA, "rb") as f:
            sanitized = b"__ubsan_handle" in f.read()
        for nofile in (8, 9, 12, 16, 24, 40, 64):
            if sanitized and nofile < 12:
                continue  # the sanitizer's checks open files of their own
            for through_pipe in (False, True):
                with self.subTest(nofile=nofile, through_pipe=through_pipe):
                    run = kx.both_ways(self, data, through_pipe=through_pipe,
                                       preexec_fn=limits(nofile=nofile))
                    self.assertEqual(run.status, 0, run.describe())
                    self.assertEqual(run.map.count(b"\r\n"), len(members))

    def test_address_space(self):
        """Address-space limits under which the pool's buffer, the workers'
        stacks or some of them cannot be had."""
        if kx.sanitized():
            self.skipTest("a sanitizer build reserves more than any limit allows")
        data = kx.build_archive(small_files(900, 300))
        ran = 0
        for mib in (4, 4.5, 5, 6, 8, 12, 20, 40, 70):
            memory = int(mib * (1 << 20))
            for through_pipe in (False, True):
                with self.subTest(mib=mib, through_pipe=through_pipe):
                    run = kx.both_ways(self, data, through_pipe=through_pipe,
                                       preexec_fn=limits(memory=memory))
                    if run.status == 0:
                        ran += 1
        self.assertGreater(ran, 0, "no limit let the one-thread run through")

    def test_address_space_sweep(self):
        """From the smallest address-space limit under which the one-thread
        run extracts 300 small members, upward in steps of 64 KiB to 3 MiB
        past it, then of 1 MiB to 40 MiB, where the workers run: wherever
        the one-thread run extracts, the run with workers leaves the same."""
        if kx.sanitized():
            self.skipTest("a sanitizer build reserves more than any limit allows")
        data = kx.build_archive(small_files(300, 30))
        step = 64 << 10
        lowest = next((limit for limit in range(2 << 20, 40 << 20, step)
                       if kx.one_way(self, data, 1, preexec_fn=limits(memory=limit)).status == 0),
                      None)
        self.assertIsNotNone(lowest, "no limit let the one-thread run through")
        sweep = list(range(lowest, lowest + (3 << 20), step)) + list(
            range(lowest + (3 << 20), 40 << 20, 1 << 20))
        for limit in sweep:
            with self.subTest(kib=limit >> 10):
                one = kx.one_way(self, data, 1, preexec_fn=limits(memory=limit))
                if one.status != 0:
                    continue
                threaded = kx.one_way(self, data, None, preexec_fn=limits(memory=limit))
                kx.same_runs(self, threaded, one)

    def test_address_space_of_decoding_threads(self):
        """Compressed archives whose decoding goes on threads of its own
        (xz in blocks, bzip2's blocks in parallel, on 8 threads in all),
        under address-space limits from a few MiB to more than the threads
        take: where the threads cannot have their memory, the stream is
        decoded as on one thread, and both ways end alike; the one-thread
        run lives with all but the smallest limits."""
        if kx.sanitized():
            self.skipTest("a sanitizer build reserves more than any limit allows")
        rng = random.Random(3)
        members = small_files(600, 60) + [
            Member("big/f%d.bin" % number, rng.randbytes(300000), mtime=700000000)
            for number in range(12)]
        tar = kx.build_archive(members)
        forms = [("bzip2", bz2.compress(tar, 1))]
        if shutil.which("xz"):
            forms.append(("xz", subprocess.run(
                ["xz", "-q", "-c", "-T2", "--block-size=262144"], input=tar,
                capture_output=True, check=True).stdout))
        for label, data in forms:
            whole = 0
            for mib in (8, 16, 24, 40, 64, 96, 160, 256, 400):
                for through_pipe in (False, True):
                    with self.subTest(label, mib=mib, through_pipe=through_pipe):
                        run = kx.both_ways(self, data, through_pipe=through_pipe, threads=8,
                                           preexec_fn=limits(memory=mib << 20))
                        if run.status == 0:
                            whole += 1
                            self.assertEqual(run.map.count(b"\r\n"), len(members))
            self.assertGreater(whole, 10, label)

    def test_memory_that_runs_out_part_way(self):
        """Through a pipe, 400 small members and then one whose header asks
        for the most extension data (1 MiB): under address-space limits
        from where the one-thread run fails at that header to where it
        lives with it, both ways end alike, with the same 400 files and map
        lines where memory ran out."""
        if kx.sanitized():
            self.skipTest("a sanitizer build reserves more than any limit allows")
        members = small_files(400, 40)
        big = tarblocks.member(b"PaxHeaders/big", b"%d comment=%s\n" % (1048575, b"c" * 1048558),
                               typeflag=b"x")
        data = kx.build_archive(members)[:-1024] + big + kx.build_archive([Member("last", b"l")])
        ran_out = 0
        for mib in (4.125, 5, 6, 7, 8, 10, 24, 64):
            memory = int(mib * (1 << 20))
            with self.subTest(mib=mib):
                run = kx.both_ways(self, data, through_pipe=True,
                                   preexec_fn=limits(memory=memory))
                if run.status == 4:
                    ran_out += 1
                    self.assertEqual(run.map.count(b"\r\n"), len(members), run.describe())
        self.assertGreater(ran_out, 0, "no limit made the memory run out at the header")


class EndedFromOutsideTest(unittest.TestCase):
    """Signals that end the run at random moments while the workers hold
    many members: the tree and the map are what the one-thread run leaves
    where it stops, whichever way the run ends (in order, at once after a
    second interrupt, by the signal after a third or a fault)."""

    def setUp(self):
        kx.require_kippa(self)

    def check_stopped_in_order(self, members, run, label):
        """The map names the first members in order; every file it names
        holds its member's bytes (the last one may be cut short), and the
        tree holds nothing else but, at most, what the next member began."""
        lines = run.map.split(b"\r\n") if run.map else [b""]
        self.assertEqual(lines[-1], b"", label)
        lines = lines[:-1]
        expected = [m.name + b" " + kx.mapped_path(m.name) for m in members[:len(lines)]]
        self.assertEqual(lines, expected, label)
        named = {}
        for m in members[:len(lines)]:
            named[kx.mapped_path(m.name).replace(b"\\", b"/")] = m.data
        following = None
        if len(lines) < len(members):
            following = kx.mapped_path(members[len(lines)].name).replace(b"\\", b"/")
        directories = set()
        for m in members[:len(lines) + 1]:
            parts = kx.mapped_path(m.name).replace(b"\\", b"/").split(b"/")[:-1]
            for depth in range(1, len(parts) + 1):
                directories.add(b"/".join(parts[:depth]))
        last = kx.mapped_path(members[len(lines) - 1].name).replace(b"\\", b"/") if lines else None
        for path, entry in run.tree.items():
            if entry[0] == "d":
                # A directory that the signal found being made may stay,
                # empty.
                inside = [p for p in run.tree if p.startswith(path + b"/")]
                self.assertTrue(path in directories or not inside,
                                (label, "a directory of no member", path, len(lines), inside[:3]))
            elif path in named:
                if path == last:
                    self.assertTrue(named[path].startswith(entry[1]), (label, path))
                else:
                    self.assertEqual(entry[1], named[path], (label, path))
            else:
                self.assertEqual(path, following, (label, "a file without its map line"))
        for path in named:
            self.assertTrue(path in run.tree, (label, "a map line without its file", path))

    def test_signals_at_random_moments(self):
        members = small_files(10000, 400, seed=5, size=(0, 300))
        data = kx.build_archive(members)
        rng = random.Random(20)
        cases = [("three interrupts", [signal.SIGINT] * 3),
                 ("three terminations", [signal.SIGTERM] * 3),
                 ("an interrupt, then two hang-ups", [signal.SIGINT, signal.SIGHUP, signal.SIGHUP]),
                 ("a fault", [signal.SIGSEGV]),
                 ("an abort", [signal.SIGABRT])]
        for label, signals in cases:
            for threads in (None, 1):
                for attempt in range(3):
                    through_pipe = attempt % 2 == 1
                    with self.subTest(label, threads=threads, attempt=attempt):
                        run = self.stopped(data, threads, through_pipe, signals,
                                           rng.uniform(0.002, 0.08))
                        self.check_stopped_in_order(members, run, label)

    def stopped(self, data, threads, through_pipe, signals, delay):
        ws = kx.Workspace(self)
        ws.write_archive(data)
        archive = "/dev/stdin" if through_pipe else ws.archive
        proc = subprocess.Popen([kx.KIPPA, "x", "g", ws.map, "f", archive], cwd=ws.x,
                                env=kx.threads_env(threads),
                                stdin=subprocess.PIPE if through_pipe else subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if through_pipe:
                proc.stdin.write(data[:len(data) // 3])
                proc.stdin.flush()
            time.sleep(delay)
            for number in signals:
                proc.send_signal(number)
            if through_pipe:
                try:
                    proc.stdin.write(data[len(data) // 3:])
                except BrokenPipeError:
                    pass
        finally:
            if through_pipe:
                try:
                    proc.stdin.close()
                except BrokenPipeError:
                    pass
            proc.wait(timeout=120)
        return kx.Run(proc.returncode, None, None, kx.read_map(ws.map), kx.snapshot(ws.x))


def pax_header(records, typeflag=b"x", name=b"PaxHeaders/x"):
    body = b""
    for key, value in records:
        text = b" " + key + b"=" + value + b"\n"
        length = len(text) + 1
        while len(str(length)) + len(text) != length:
            length += 1
        body += str(length).encode() + text
    return tarblocks.member(name, body, typeflag=typeflag)


def old_sparse_member(name, extension_blocks):
    """A type S member whose header names one chunk of 512 bytes and whose
    extension blocks (each flagged as followed by another, but the last)
    hold chunks of no bytes at offset 0."""
    fields = dict(name=name, size=512, typeflag=b"S")
    block = bytearray(tarblocks.header(checksum=False, **fields))
    block[386:398] = b"%011o\0" % 0
    block[398:410] = b"%011o\0" % 512
    block[482] = 1
    block[483:495] = b"%011o\0" % 512
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    extension = bytearray(512)
    extension[:21 * 24] = b"%011o\0" % 0 * 42
    last = bytearray(extension)
    extension[504] = 1
    return (bytes(block) + bytes(extension) * (extension_blocks - 1) + bytes(last)
            + kx.byte_pattern(512))


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True,
                          check=True).stdout


class BoundedInputTest(BothWays):
    """Archives that ask for memory or time without bound: each is read
    within a fixed bound (a sparse map's text at most 1 MiB, past which
    the map is warned of and ignored), here under an address-space limit
    that the unbounded reading passes many times over."""

    def test_sparse_maps_and_global_records(self):
        sanitized = kx.sanitized()
        huge_count = b"999999999999\n" + b"0\n0\n" * (5 << 20)
        huge_count = huge_count[:len(huge_count) // 512 * 512]
        globals_ = b"".join(
            pax_header([(b"k%d.%d" % (g, k), b"v") for k in range(40000)] +
                       [(b"mtime", b"%d" % (800000000 + g))], typeflag=b"g", name=b"g%d" % g)
            for g in range(4))
        small = small_files(200, 5)
        cases = [
            ("old sparse map within the bound",
             old_sparse_member(b"s", 40) + kx.build_archive(small), None),
            ("old sparse map of 200,000 extension blocks",
             old_sparse_member(b"s", 200000) + kx.build_archive(small), None),
            ("pax 1.0 map that claims 999999999999 chunks",
             pax_header([(b"GNU.sparse.major", b"1"), (b"GNU.sparse.minor", b"0"),
                         (b"GNU.sparse.name", b"s"), (b"GNU.sparse.realsize", b"1000")])
             + tarblocks.member(b"s", huge_count) + kx.build_archive(small), None),
            ("global records of 160,000 keys",
             globals_ + kx.build_archive(small), None),
        ]
        for label, data, _ in cases:
            with self.subTest(label):
                data = zstd(data)
                run = kx.both_ways(self, data, preexec_fn=None if sanitized else
                                   limits(memory=48 << 20))
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(run.map.count(b"\r\n"), len(small) + 1 - label.startswith("global"))
                if label.startswith("global"):
                    self.assertEqual({entry[2] for path, entry in run.tree.items()
                                      if entry[0] == "f"},
                                     {kx.dos_time(800000003) * 10**9})
                if "bound" not in label and not label.startswith("global"):
                    self.assertIn(b"kippa: s: ignoring the sparse map, whose text runs past "
                                  b"1048576 bytes, and reading the data as it stands\n",
                                  run.stderr)


if __name__ == "__main__":
    unittest.main()
