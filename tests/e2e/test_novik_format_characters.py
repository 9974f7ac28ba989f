"""Names with Unicode format characters, which a terminal shows by changing
the text around them (U+202E writes what follows right to left, so that
"a\u202etxt.exe" reads as "aexe.txt") or not at all (U+200B, U+FEFF), from
the archive to the screen in a UTF-8 locale: kippa's listing on a terminal
and its warnings show each of their bytes in octal, as they show control
characters; novik's list row and both detail rows show each byte as "?",
as they show control characters. The characters around them stay whole.
"""

import os
import pty
import subprocess
import tempfile
import unittest

import kippa_helpers as kh
import test_novik_terminal as nt
from kippa_helpers import KIPPA, Member

# The bidirectional controls, the zero-width characters and the byte order
# mark, then a few of the other format characters: the soft hyphen, the
# Arabic letter mark, a tag.
FORMAT = ['\u200e', '\u200f', '\u202a', '\u202b', '\u202c', '\u202d', '\u202e',
          '\u2066', '\u2067', '\u2068', '\u2069', '\u200b', '\u200c', '\u200d',
          '\u2060', '\ufeff', '\u00ad', '\u061c', '\U000e0001']
UTF8 = {'LC_ALL': 'C.UTF-8', 'TZ': 'UTC'}


def name_with(character):
    return ('d/\u00e9%s.txt' % character).encode()


def octal(character):
    return b''.join(b'\\%03o' % b for b in character.encode())


class FormatCharactersTest(unittest.TestCase):
    def setUp(self):
        kh.require_kippa(self)
        scratch = tempfile.TemporaryDirectory(prefix='kippa-format-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.tree = os.path.join(self.dir, 'tree')
        os.mkdir(self.tree)
        with open(os.path.join(self.dir, 'f.tar'), 'wb') as f:
            f.write(kh.build_archive([Member(name_with(c), b'x') for c in FORMAT]))

    def test_kippa_listing_and_warnings_on_a_terminal(self):
        master, slave = pty.openpty()
        try:
            result = subprocess.run([KIPPA, 'xvf', '../f.tar', 'g', '../f.map'], cwd=self.tree,
                                    stdout=slave, stderr=slave, stdin=subprocess.DEVNULL,
                                    env=dict(os.environ, **UTF8), timeout=kh.TIMEOUT,
                                    start_new_session=True)
            os.close(slave)
            shown = kh.read_until_closed(master)
        finally:
            os.close(master)
        self.assertEqual(result.returncode, 0, shown)
        for character in FORMAT:
            with self.subTest(character='U+%04X' % ord(character)):
                self.assertFalse(character.encode() in shown, 'the character went out raw')
                escaped = name_with(character).replace(character.encode(), octal(character))
                # Once in the listing, once in the warning about its DOS name.
                self.assertEqual(shown.count(escaped), 2, escaped)

    @unittest.skipUnless(nt.shutil.which('tmux'), 'tmux is not installed')
    def test_novik_list_and_detail_rows(self):
        made = subprocess.run([KIPPA, 'xf', '../f.tar', 'g', '../f.map'], cwd=self.tree,
                              capture_output=True, env=dict(os.environ, **UTF8),
                              timeout=kh.TIMEOUT, start_new_session=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(os.path.join(self.dir, 'f.map'), 'rb') as f:
            lines = f.read().decode().split('\r\n')[:-1]
        entries = [line.split(' ') for line in lines if not line.endswith('\\')]
        self.assertEqual(len(entries), len(FORMAT))

        pane = nt.Pane(self.dir, 80, 25)
        self.addCleanup(pane.stop)
        pane.start(['env', 'LC_ALL=C.UTF-8', nt.NOVIK, 'f.map', self.tree, 'cat'], self.dir)

        def hidden(text):
            """`text` as novik shows it."""
            for character in FORMAT:
                text = text.replace(character, '?' * len(character.encode()))
            return text

        rows = pane.wait_for(lambda rows: rows[25].startswith('NOVAP:'), 'the first screen')
        for number, (name, path) in enumerate(entries, 1):
            with self.subTest(character='U+%04X' % ord(FORMAT[number - 1])):
                self.assertIn('?', hidden(name))
                self.assertEqual(rows[number], '%5d %s' % (number, hidden(name)))
                if number > 1:
                    pane.keys('Down')
                # Names that differ only in the hidden character look alike:
                # the cursor tells the entry.
                detail = [hidden(self.tree + '\\' + path), hidden(name)]
                pane.wait_for(lambda rows: pane.cursor() == (1, number) and
                              rows[21:23] == detail, 'entry %d' % number)
        pane.keys('Escape')


if __name__ == '__main__':
    unittest.main()
