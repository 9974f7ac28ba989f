"""End-to-end tests of the safe walk of kippa x: member names from the archive
never choose where files go outside the extraction directory.

A drive part and a leading separator are removed (one warning per run for
each), a member that climbs with ".." is skipped (one warning per member,
status 2), and so are members that name no file or whose mapped path is too
long. Each case runs on its own between two ordinary members: "w", whose file
is still open when the case's member comes, and "z" after it, so that data of
a skipped member landing in the wrong file shows.
"""

import os
import unittest

import kippa_helpers as kh
from kippa_helpers import (Member, climbs, drive, leading, names_no_file, too_long,
                           warning_lines)

W_DATA = b"w" * 600
Z_DATA = b"z data"
BAD = b"DATA OF A MEMBER THAT MUST NOT BE WRITTEN " * 30


# Names whose mapped path is exactly 255 and 256 characters: "a/" maps to
# six characters (a.061\), "ab/" to seven (ab.0C3\), the base name x to five.
NAME_255 = b"a/" * 37 + b"ab/" * 4 + b"x"
NAME_256 = b"a/" * 36 + b"ab/" * 5 + b"x"
MAPPED_255 = b"a.061\\" * 37 + b"ab.0C3\\" * 4 + b"x.078"


def deep_tree(dirs, base):
    tree, path = {}, b""
    for d in dirs:
        path = path + b"/" + d if path else d
        tree[path] = "d"
    tree[path + b"/" + base] = BAD
    return tree


# label, member name, member data, map lines of the member, tree it makes,
# warnings that must come (in order), warnings that may come as well.
# A case with a skip warning ends with status 2.
CASES = [
    ("rooted", b"/etc/x", BAD, [b"etc.13C\\x.078"],
     {b"etc.13C": "d", b"etc.13C/x.078": BAD}, [leading(b"/")], []),
    ("rooted base", b"/x", BAD, [b"x.078"], {b"x.078": BAD},
     [leading(b"/")], []),
    ("rooted by backslash", b"\\etc\\x", BAD, [b"etc.13C\\x.078"],
     {b"etc.13C": "d", b"etc.13C/x.078": BAD}, [leading(b"\\")], []),
    ("drive and root", b"c:/a/b", BAD, [b"a.061\\b.062"],
     {b"a.061": "d", b"a.061/b.062": BAD}, [drive(b"c:"), leading(b"/")], []),
    ("upper-case drive", b"C:/a/b", BAD, [b"a.061\\b.062"],
     {b"a.061": "d", b"a.061/b.062": BAD}, [drive(b"C:"), leading(b"/")], []),
    ("drive-relative", b"c:a/b", BAD, [b"a.061\\b.062"],
     {b"a.061": "d", b"a.061/b.062": BAD}, [drive(b"c:")], []),
    ("drive and base name only", b"c:foo", BAD, [b"cfoo.1E1"],
     {b"cfoo.1E1": BAD}, [drive(b"c:")], []),
    ("colon after a directory", b"dir/12:30.log", BAD, [b"1230log.270"],
     {b"1230log.270": BAD}, [drive(b"dir/12:")], []),
    ("dot directory", b"./x", BAD, [b".\\x.078"], {b"x.078": BAD}, [], []),
    ("dot inside", b"x/./y", BAD, [b"x.078\\.\\y.079"],
     {b"x.078": "d", b"x.078/y.079": BAD}, [], []),
    ("three dots are a name", b"a/.../b", BAD, [b"a.061\\.08A\\b.062"],
     {b"a.061": "d", b"a.061/.08A": "d", b"a.061/.08A/b.062": BAD},
     [kh.not_83(b"a/.../b", b".08A")], []),
    ("root directory member", b"/", b"", [b".\\"], {}, [leading(b"/")], []),
    ("drive root directory member", b"c:/", b"", [b".\\"], {},
     [drive(b"c:"), leading(b"/")], []),
    ("parent", b"../x", BAD, [], {}, [climbs(b"../x")], []),
    ("parent by backslash", b"..\\x", BAD, [], {}, [climbs(b"..\\x")], []),
    ("down and out", b"a/../../x", BAD, [], {}, [climbs(b"a/../../x")], []),
    ("down and back", b"a/b/../c", BAD, [], {}, [climbs(b"a/b/../c")], []),
    ("parent as base name", b"a/..", BAD, [], {}, [climbs(b"a/..")], []),
    ("parent directory member", b"../", b"", [], {}, [climbs(b"../")], []),
    ("climbing directory member", b"a/../", b"", [], {}, [climbs(b"a/../")], []),
    ("drive then parent", b"c:../x", BAD, [], {}, [climbs(b"c:../x")],
     [drive(b"c:")]),
    ("rooted parent", b"/../x", BAD, [], {}, [climbs(b"/../x")],
     [leading(b"/")]),
    ("lone backslash", b"\\", BAD, [], {}, [names_no_file(b"\\")],
     [leading(b"\\")]),
    ("separators only", b"/\\", BAD, [], {}, [names_no_file(b"/\\")],
     [leading(b"/")]),
    ("mapped path of 255", NAME_255, BAD, [MAPPED_255],
     deep_tree([b"a.061"] * 37 + [b"ab.0C3"] * 4, b"x.078"), [], []),
    ("mapped path of 256", NAME_256, BAD, [], {}, [too_long(NAME_256)], []),
]

# Places outside the extraction directory where the unsafe walk would write.
OUTSIDE = ["/etc.13C", "/x.078", "/a.061", "/cfoo.1E1", "/1230log.270",
           "/b.062", "/evil.1B0"]


class SafeWalkTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)
        self.outside_before = {p for p in OUTSIDE if os.path.lexists(p)}

    def check_nothing_outside(self, ws, run):
        ws.check_outside(run)
        parent = os.path.dirname(ws.root)
        for path in OUTSIDE + [os.path.join(parent, "x.078")]:
            if path not in self.outside_before:
                self.assertFalse(os.path.lexists(path),
                                 "%s exists after the run" % path)

    def run_case(self, name, data, lines, tree, must, may):
        ws = kh.Workspace(self)
        members = [Member("w", W_DATA), Member(name, data), Member("z", Z_DATA)]
        run = ws.run(kh.build_archive(members))
        skipped = any(b"skipping" in w for w in must)
        self.assertEqual(run.status, 2 if skipped else 0, run.describe())
        self.assertEqual(run.stdout, kh.expected_stdout(members))
        warnings, tail = warning_lines(self, run)
        self.assertEqual([w for w in warnings if w not in may], must,
                         run.describe())
        self.assertEqual(tail, b"processed 3 file(s).\n")
        want_map = [(b"w", b"w.077")] + [(name, p) for p in lines] \
            + [(b"z", b"z.07A")]
        self.assertEqual(run.map, kh.map_text(want_map), run.describe())
        want_tree = {b"w.077": W_DATA, b"z.07A": Z_DATA}
        want_tree.update(tree)
        self.assertEqual(kh.contents(run.tree), want_tree, run.describe())
        kh.mapped_entries_exist(self, ws.x, run.map, [a for a, _ in want_map],
                                run)
        self.check_nothing_outside(ws, run)

    def test_cases(self):
        for label, name, data, lines, tree, must, may in CASES:
            with self.subTest(label, name=name):
                self.run_case(name, data, lines, tree, must, may)

    def test_skipped_link_member(self):
        ws = kh.Workspace(self)
        members = [Member("w", W_DATA), Member("../evil", link="target"),
                   Member("d/../../evil", link="target", hard=True),
                   Member("z", Z_DATA)]
        run = ws.run(kh.build_archive(members))
        self.assertEqual(run.status, 2, run.describe())
        self.assertEqual(run.stdout, kh.expected_stdout(members))
        self.assertEqual(run.stderr, kh.BANNER + climbs(b"../evil")
                         + climbs(b"d/../../evil") + kh.summary(2))
        self.assertEqual(kh.contents(run.tree),
                         {b"w.077": W_DATA, b"z.07A": Z_DATA})
        self.check_nothing_outside(ws, run)

    def test_prefix_warnings_come_once_per_run(self):
        ws = kh.Workspace(self)
        members = [Member("/p", b"p"), Member("c:/q", b"q"), Member("/r/", b""),
                   Member("d:s", b"s"), Member("e:/t", b"t"),
                   Member("../u", BAD), Member("v/../../u", BAD),
                   Member("y", b"y")]
        run = ws.run(kh.build_archive(members))
        self.assertEqual(run.status, 2, run.describe())
        self.assertEqual(run.stderr, kh.BANNER + leading(b"/") + drive(b"c:")
                         + climbs(b"../u") + climbs(b"v/../../u")
                         + kh.summary(8))
        self.assertEqual(run.map, kh.map_text([
            (b"/p", b"p.070"), (b"c:/q", b"q.071"), (b"/r/", b"r.072\\"),
            (b"d:s", b"ds.111"), (b"e:/t", b"t.074"), (b"y", b"y.079")]))
        self.assertEqual(kh.contents(run.tree), {
            b"p.070": b"p", b"q.071": b"q", b"r.072": "d", b"ds.111": b"s",
            b"t.074": b"t", b"y.079": b"y"})
        self.check_nothing_outside(ws, run)

    def test_skip_status_with_listing_options(self):
        ws = kh.Workspace(self)
        members = [Member("../x", BAD), Member("ok", b"fine")]
        run = ws.run(kh.build_archive(members), options="xvt")
        self.assertEqual(run.status, 2, run.describe())
        self.assertEqual(run.map, kh.map_text([(b"ok", b"ok.0DA")]))
        self.assertTrue(run.stdout.startswith(b"\nc -rw-r--r-- 0/0    1260 "),
                        run.describe())
        self.assertIn(b" ../x\nc -rw-r--r-- ", run.stdout)


if __name__ == "__main__":
    unittest.main()
