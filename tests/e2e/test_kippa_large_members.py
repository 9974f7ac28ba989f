"""End-to-end tests of large members, whose data kippa x moves from a
regular archive file to the output file inside the kernel: the same bytes,
time and failures as reading and writing them chunk by chunk, and the
chunked copy when the archive is a pipe or ends inside the data. (A large
member on a full disk is a row of the full-disk table in test_kippa_faults.)"""

import subprocess
import unittest

import kippa_helpers as kh
from kippa_helpers import Member

SIZE = 3 * 1024 * 1024 + 777  # past the size from which data is moved whole
BIG = kh.mapped_path(b"big.bin")
AFTER = kh.mapped_path(b"after")


class LargeMemberTest(unittest.TestCase):
    def assertSameBytes(self, got, want):
        self.assertTrue(got == want, "%d bytes, want %d; first difference at %d" % (
            len(got), len(want),
            next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                 min(len(got), len(want)))))

    def check_file(self, run, want):
        self.assertEqual(sorted(run.tree), [BIG], run.describe())
        self.assertSameBytes(run.tree[BIG][1], want)

    def setUp(self):
        kh.require_kippa(self)
        self.ws = kh.Workspace(self)
        self.data = kh.byte_pattern(SIZE, seed=11)
        self.members = [Member("big.bin", self.data, mtime=726241511),
                        Member("after", b"the member after")]
        self.archive = kh.build_archive(self.members)

    def check_whole(self, run):
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stderr, kh.BANNER + kh.summary(2))
        self.assertEqual(sorted(run.tree), [AFTER, BIG], run.describe())
        self.assertSameBytes(run.tree[BIG][1], self.data)
        self.assertEqual(run.tree[AFTER][1], b"the member after")
        self.assertEqual(run.tree[BIG][2], 726241510 * 10**9)
        self.ws.check_outside(run)

    def test_from_a_file(self):
        self.check_whole(self.ws.run(self.archive))

    def test_from_a_pipe(self):
        self.ws.write_archive(self.archive)
        with open(self.ws.archive, "rb") as archive:
            proc = subprocess.run(
                [kh.KIPPA, "x", "g", self.ws.map, "f", "/dev/stdin"],
                cwd=self.ws.x, env=kh.KIPPA_ENV, capture_output=True, input=archive.read(), timeout=120)
        with open(self.ws.map, "rb") as f:
            run = kh.Run(proc.returncode, proc.stdout, proc.stderr, f.read(),
                         kh.snapshot(self.ws.x))
        self.check_whole(run)

    def test_archive_cut_inside_the_data_keeps_whole_chunks(self):
        cut = 512 + 10 * 32256 + 100
        run = self.ws.run(self.archive[:cut])
        self.assertEqual(run.status, 6, run.describe())
        self.assertEqual(run.stderr, kh.BANNER + b"\nbig.bin is too short\n")
        self.check_file(run, self.data[:10 * 32256])

    def test_archive_cut_inside_the_filler_of_the_last_block(self):
        cut = 512 + SIZE + 10
        run = self.ws.run(self.archive[:cut])
        self.assertEqual(run.status, 6, run.describe())
        self.assertEqual(run.stderr, kh.BANNER + b"\nbig.bin is too short\n")
        whole_blocks = SIZE // 512 * 512
        self.check_file(run, self.data[:whole_blocks])


if __name__ == "__main__":
    unittest.main()
