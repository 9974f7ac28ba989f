"""Tables of maps and keys for novik in a real terminal, each screen
compared row by row with what a model of it predicts.

tmux runs novik in a pane of its own server (see test_novik_terminal). A
row of a table is a map, the records that novik must find in it, and a
list of steps; after each step the pane must show the 25 rows and the
cursor that the model predicts. The model knows the layout (list rows,
detail rows, status line, the pause), the moves of the keys, the search,
and how a text longer than its place is shortened; it takes the records
from the table, never from novik.
"""

import os
import shutil
import subprocess
import tarfile
import tempfile
import time
import unicodedata
import unittest
import io

import test_novik_terminal as nt

NOVIK = nt.NOVIK
KIPPA = nt.KIPPA
WAIT = nt.WAIT
PAGE = 20
PAUSE = 'Press any key to continue...'
NO_PATH = 'Not applied: this entry has no mapped path.'
TOO_LONG = 'Not applied: the command line is longer than 123 characters'
PROMPT = 'Enter DOS Commands while applying :'


# How a text falls into cells: a character shown as itself, or one byte
# shown as '?'.
def char_width(character):
    if unicodedata.combining(character) or unicodedata.category(character) in ('Mn', 'Me'):
        return 0
    if unicodedata.category(character) == 'Cc':
        return -1
    return 2 if unicodedata.east_asian_width(character) in ('W', 'F') else 1


def units(data, utf8):
    """(bytes, cells, shown text, shown as itself) for each unit of `data`."""
    result = []
    after_character = False
    i = 0
    while i < len(data):
        lead = data[i]
        unit = (data[i:i + 1], 1, '?', False)
        if 0x20 <= lead < 0x7f:
            unit = (data[i:i + 1], 1, chr(lead), True)
        elif lead >= 0x80 and utf8:
            size = 2 if 0xc2 <= lead <= 0xdf else 3 if 0xe0 <= lead <= 0xef else \
                4 if 0xf0 <= lead <= 0xf4 else 0
            try:
                character = data[i:i + size].decode('utf-8') if size else ''
            except UnicodeDecodeError:
                character = ''
            if len(character) == 1:
                width = char_width(character)
                if 0 < width <= 2 or (width == 0 and after_character):
                    unit = (data[i:i + size], width, character, True)
        result.append(unit)
        after_character = unit[3]
        i += len(unit[0])
    return result


def cells(unit_list):
    return sum(u[1] for u in unit_list)


def shown(unit_list):
    return ''.join(u[2] for u in unit_list)


def is_separator(unit):
    return unit[0] in (b'/', b'\\')


def cut(data, width, utf8):
    us = units(data, utf8)
    if cells(us) <= width:
        return shown(us)
    kept, used = [], 0
    for u in us:
        if used + u[1] > width - 1:
            break
        kept.append(u)
        used += u[1]
    return shown(kept) + '>'


def shorten(data, width, utf8):
    """The start, "..." and the end, as the viewer shortens a text."""
    us = units(data, utf8)
    if cells(us) <= width:
        return shown(us)
    if width <= 4:
        return cut(data, width, utf8)
    room = width - 3
    tail, used = len(us), 0
    while tail > 0 and used + us[tail - 1][1] <= room - room // 3:
        tail -= 1
        used += us[tail][1]
    for i in range(tail, len(us)):
        if is_separator(us[i]):
            if 2 * cells(us[tail:i]) <= used:
                tail = i
            break
    while tail < len(us) and us[tail][1] == 0:
        tail += 1
    left = room - cells(us[tail:])
    head, used = 0, 0
    while head < tail and used + us[head][1] <= left:
        used += us[head][1]
        head += 1
    for i in range(head - 1, 0, -1):
        if is_separator(us[i]):
            if 2 * cells(us[i + 1:head]) <= cells(us[:head]):
                head = i + 1
            break
    return shown(us[:head]) + '...' + shown(us[tail:])


class Model:
    """The screen novik should show: its state and the rules of its keys."""

    def __init__(self, records, source, command, utf8):
        self.records = records  # [(archive path bytes, mapped path bytes)]
        self.source = source.encode()
        self.command = command.encode()
        self.utf8 = utf8
        self.cursor = 0
        self.top = 0
        self.search_text = b''
        self.backward = False  # the direction of the last search
        self.status = None  # row 25 when it says something else
        self.prompt = None  # (prompt, typed text) while a prompt asks
        self.pause = None   # the rows of the pause, when it is shown

    # The keys of less and vi, as the list takes them.
    ALIASES = {'j': 'Down', 'k': 'Up', 'g': 'Home', 'G': 'End', 'Space': 'PageDown',
               'b': 'PageUp', 'KP8': 'Up', 'KP2': 'Down', 'KP7': 'Home', 'KP1': 'End',
               'KP9': 'PageUp', 'KP3': 'PageDown'}

    def move(self, key):
        key = self.ALIASES.get(key, key)
        n, p = len(self.records), PAGE
        c, t = self.cursor, self.top
        if key == 'Home':
            c, t = 0, 0
        elif key == 'End':
            c = n - 1
            if n > p:
                t = n - p
        elif key == 'Up':
            if c == 0:
                c = n - 1
                if n > p:
                    t = n - p
            else:
                c -= 1
                t = min(t, c)
        elif key == 'Down':
            if c == n - 1:
                c, t = 0, 0
            else:
                c += 1
                if c >= t + p:
                    t += 1
        elif key == 'PageUp':
            if c >= p:
                t = max(t - p, 0)
                c -= p
        elif key == 'PageDown':
            if n >= p:
                if c + p < n:
                    t = min(t + p, n - p)
                    c += p
                else:
                    t = n - p
        self.cursor, self.top = c, t

    def holds(self, name):
        """Smart case: a text without an upper-case letter is found in any case."""
        text = self.search_text
        if text == text.lower():
            return text in name.lower()
        return text in name

    def search(self, backward=False):
        n = len(self.records)
        for step in range(1, n + 1):
            entry = (self.cursor - step if backward else self.cursor + step) % n
            if self.holds(self.records[entry][0]):
                self.cursor = entry
                if not self.top <= entry < self.top + PAGE:
                    self.top = min(entry, n - PAGE) if n > PAGE else 0
                return
        self.status = cut(b'Not found: ' + self.search_text, 79, self.utf8)

    def status_line(self):
        command = cut(self.command, 8, self.utf8)
        return ('NOVAP: [Enter]Apply, [NumPad]Scroll [Ins]ReComd [Esc]Bye' + ' ' * 13 + '[' +
                command + ' ' * (8 - cells(units(command.encode(), self.utf8))) + ']')

    def rows(self):
        """Rows 1 to 25 (index 0 unused), without the blanks at their ends."""
        if self.pause is not None:
            rows = [None] + self.pause + [''] * (24 - len(self.pause)) + [PAUSE]
            return rows, None
        n = len(self.records)
        number_width = max(5, len(str(n)))
        name_width = 70 - (number_width - 5)
        rows = [None]
        for r in range(PAGE):
            entry = self.top + r
            if entry >= n:
                rows.append('')
                continue
            rows.append(('%*d ' % (number_width, entry + 1) +
                         shorten(self.records[entry][0], name_width, self.utf8)).rstrip())
        name, path = self.records[self.cursor]
        rows.append(shorten(self.source + b'\\' + path, 80, self.utf8).rstrip())
        rows.append(shorten(name, 80, self.utf8).rstrip())
        rows += ['entry %d of %d' % (self.cursor + 1, n), '']
        if self.prompt is not None:
            prompt, typed = self.prompt
            rows.append(prompt + typed)
            return rows, (len(prompt) + len(typed) + 1, 25)
        rows.append((self.status or self.status_line()).rstrip())
        return rows, (1, self.cursor - self.top + 1)


class TablePane(nt.Pane):
    """A pane whose tmux reads the pane's output as UTF-8."""

    def tmux(self, *args):
        env = dict(os.environ, LC_ALL='C.UTF-8', LANG='C.UTF-8')
        return subprocess.run(['tmux', '-S', self.socket, '-f', '/dev/null', *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                              timeout=WAIT, env=env).stdout.decode('utf-8', 'replace')


def numbered_records(count):
    return [(b'src/m%02d/file-%05d-of-the-tree.c' % (n % 64, n),
             b'src.148\\m%02d.1F4\\f%05d.3C5' % (n % 64, n % 100000))
            for n in range(1, count + 1)]


def map_bytes(records, line_end=b'\r\n'):
    return b''.join(name + b' ' + path + line_end for name, path in records)


@unittest.skipUnless(shutil.which('tmux'), 'tmux is not installed')
class NovikTablesTest(unittest.TestCase):
    def setUp(self):
        if not os.access(NOVIK, os.X_OK):
            self.skipTest('novik binary not found at %s (set NOVIK)' % NOVIK)
        scratch = tempfile.TemporaryDirectory(prefix='novik-tables-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.tree = os.path.join(self.dir, 'tree')
        os.mkdir(self.tree)
        self.pane = None

    def launch(self, map_path, command, lang, term='xterm', arguments=None, cwd=None,
               env=()):
        """Runs novik on the map, the tree and the command, or on
        `arguments` when given, from `cwd`, with `env` added."""
        if self.pane is not None:
            self.pane.stop()
        self.pane = TablePane(self.dir, 80, 25)
        self.addCleanup(self.pane.stop)
        script = ('echo SHELL SCREEN; "$0" "$@"; echo "STATUS $?"; exec sleep 600')
        if arguments is None:
            arguments = [map_path, self.tree, command]
        self.pane.start(['env', 'LANG=' + lang, 'LC_ALL=' + lang, 'TERM=' + term, *env, 'sh',
                         '-c', script, NOVIK, *arguments], cwd or self.dir)

    def expect(self, model, what):
        want, cursor = model.rows()
        deadline = time.monotonic() + WAIT
        while True:
            rows = self.pane.rows()
            if rows == want and (cursor is None or self.pane.cursor() == cursor):
                return
            if time.monotonic() > deadline:
                diff = ['%2d want %r\n   got  %r' % (i, want[i], rows[i])
                        for i in range(1, 26) if rows[i] != want[i]]
                self.fail('after %s the screen differs from the model (cursor %s, want %s):\n%s'
                          % (what, self.pane.cursor(), cursor, '\n'.join(diff)))
            time.sleep(0.05)

    def run_table_row(self, name, map_path, records, steps, command='cat', lang='C.UTF-8',
                      quit=('Escape', 0), arguments=None, source=None, env=()):
        """Starts novik on the map and plays `steps`: a key name for tmux
        pressed in the list; ('/', text) or ('?', text) for a search typed
        and ended with Enter; (opener, text, ender) for a prompt opened by
        '/', '?', '!' or 'IC', typed and ended by 'Enter', 'Escape' or
        'C-c', the screen compared after each; ('enter', pause rows[, key])
        for Enter (the rows, or a function of the model that gives them), its pause and the key that ends it; ('do', function)
        for something done to the map meanwhile, then ('records', new
        records) for what the model shows from then on, or ('changed',
        key, new records) for a key pressed on a map written anew. `quit` is the key
        that ends the run and the status it ends with."""
        with self.subTest(row=name):
            self.launch(map_path, command, lang, arguments=arguments, cwd=source, env=env)
            model = Model(records, '.' if source else self.tree, command,
                          lang.endswith('UTF-8'))
            self.expect(model, 'the start')
            for step in steps:
                if isinstance(step, str):
                    self.pane.keys(step)
                    model.status = None
                    if step in ('n', 'N'):
                        if model.search_text:
                            model.search(model.backward != (step == 'N'))
                    else:
                        model.move(step)
                elif step[0] in ('/', '?') and len(step) == 2:
                    self.prompt(model, step[0], step[1], 'Enter')
                elif step[0] in ('/', '?', '!', 'IC'):
                    self.prompt(model, *step)
                elif step[0] == 'enter':
                    self.pane.keys('Enter')
                    model.status = None
                    model.pause = step[1](model) if callable(step[1]) else step[1]
                    self.expect(model, 'Enter')
                    self.pane.keys(step[2] if len(step) > 2 else 'x')
                    model.pause = None
                elif step[0] == 'do':
                    step[1]()
                    continue
                elif step[0] == 'records':
                    model.records = step[1]
                    continue
                elif step[0] == 'changed':
                    # The key moves in the map as it was; then the map is
                    # read again and the cursor kept within it.
                    self.pane.keys(step[1])
                    model.move(step[1])
                    model.records = step[2]
                    n = len(model.records)
                    model.cursor = min(model.cursor, n - 1)
                    model.top = min(model.top, max(n - PAGE, 0), model.cursor)
                    model.top = max(model.top, model.cursor - PAGE + 1)
                self.expect(model, repr(step))
            self.pane.keys(quit[0])
            self.pane.wait_for(lambda rows: 'STATUS %d' % quit[1] in rows, 'the shell again')

    def prompt(self, model, opener, text, ender):
        """Opens a prompt, types `text`, compares the screen, ends it."""
        self.pane.keys(opener)
        model.status = None
        shown = {'IC': PROMPT, '!': PROMPT}.get(opener, opener)
        model.prompt = (shown, '')
        self.expect(model, 'the prompt of ' + opener)
        if text:
            self.pane.type(text)
            model.prompt = (shown, text)
            self.expect(model, 'typing %r at the prompt of %s' % (text, opener))
        self.pane.keys(ender)
        model.prompt = None
        if ender != 'Enter':
            return
        if opener in ('IC', '!'):
            model.command = text.encode()
            return
        model.search_text = text.encode() or model.search_text
        if model.search_text:
            model.backward = opener == '?'
            model.search(model.backward)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def kippa_map(self, members):
        """The map kippa writes for an archive of `members` (name, text),
        and its file records: each line is the name, a blank, the path."""
        archive = os.path.join(self.dir, 'made.tar')
        with tarfile.open(archive, 'w', format=tarfile.PAX_FORMAT) as tar:
            for member_name, text in members:
                info = tarfile.TarInfo(member_name)
                info.size = len(text)
                tar.addfile(info, io.BytesIO(text))
        if not os.access(KIPPA, os.X_OK):
            self.skipTest('no kippa at %s to make the map' % KIPPA)
        made = subprocess.run([KIPPA, 'x', 'g', '../made.map', 'f', archive], cwd=self.tree,
                              capture_output=True, timeout=WAIT, start_new_session=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(os.path.join(self.dir, 'made.map'), 'rb') as f:
            lines = f.read().split(b'\r\n')[:-1]
        records = []
        for (member_name, _), line in zip(members, lines):
            name = member_name.encode()
            self.assertTrue(line.startswith(name + b' '), line)
            # The white space that starts a line is no part of the name shown.
            records.append((name.lstrip(b' \t\v\f'), line[len(name) + 1:]))
        return os.path.join(self.dir, 'made.map'), records

    def test_maps_with_blanks_in_names(self):
        members = [('notes/my notes.txt', b'my notes\n'),
                   ('notes/conformance_Nlohmann (C++11).md', b'conformance\n'),
                   ('my dir/a b.txt', b'a b\n'),
                   ('abcdefgh ij', b'past the eighth\n'),
                   ('x y x', b'three blanks\n'),
                   ('plain.txt', b'plain\n')]
        map_path, records = self.kippa_map(members)
        self.run_table_row('blanks before and after the eighth character', map_path, records, [
            'Down', ('enter', ['conformance']), 'Down', 'Down', ('enter', ['past the eighth']),
            'Down', ('enter', ['three blanks']), 'End', ('enter', ['plain']), 'Down', 'Up'])

    def test_maps_with_blanks_and_colons_at_the_ends_of_names(self):
        # A mapped path that starts with a blank, a name that ends in one,
        # names whose colon ends a drive part that kippa takes off, and a
        # Ctrl-Z inside a name, which does not end the map.
        members = [(' lead.txt', b'lead\n'),
                   ('trail.txt ', b'trail\n'),
                   ('a  b.txt', b'two blanks\n'),
                   ('r1 .ba.a/b2:22', b'colon in the base name\n'),
                   ('r44 0aa/C 02a:', b'colon at the end\n'),
                   ('x y/z w:v/u t', b'colon in a directory\n'),
                   ('ctrl\x1az.txt', b'a Ctrl-Z inside\n'),
                   ('after.txt', b'after the Ctrl-Z\n')]
        map_path, records = self.kippa_map(members)
        self.run_table_row('blanks and colons at the ends of names', map_path, records, [
            ('enter', ['lead']), 'Down', ('enter', ['trail']), 'Down', ('enter', ['two blanks']),
            'Down', ('enter', ['colon in the base name']), 'Down', ('enter', ['colon at the end']),
            'Down', ('enter', ['colon in a directory']), 'Down', ('enter', ['a Ctrl-Z inside']),
            'Down', ('enter', ['after the Ctrl-Z'])])

    def test_a_map_of_20000_entries(self):
        records = numbered_records(20000)
        map_path = self.write('big.map', map_bytes(records))
        self.run_table_row('20,000 entries', map_path, records, [
            'End', 'PageUp', 'PageUp', 'Up', ('/', 'file-00005-'), 'n', ('/', 'm07/'), 'n',
            'n', ('/', 'no such name'), 'Down', ('/', 'm01', 'Escape'), 'PageDown', 'Home',
            ('/', 'file-19999'), ('/', '')])

    def test_search_hits_misses_and_n(self):
        records = [(b'docs/file%02d.txt' % n, b'docs.1A9\\file%02d.2E8' % n)
                   for n in range(1, 46)]
        map_path = self.write('docs.map', map_bytes(records, b'\n'))
        self.run_table_row('search', map_path, records, [
            ('/', 'file3'), 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n',
            ('/', 'zzz'), 'n', ('/', 'file45'), 'n', ('/', 'file1', 'Escape'), 'Down', ('/', ''),
            ('/', 'docs/'), 'n'])

    def test_keys_of_less_vi_and_fzf_in_each_state(self):
        # Names in three cases, for smart-case search; echo shows the file.
        spellings = (b'THROTTLE', b'throttle', b'Throttle')
        records = [(b'pkg/lib/%s%02d.js' % (spellings[n % 3], n),
                    b'pkg.1A9\\lib.14A\\x%02d.078' % n) for n in range(1, 46)]
        map_path = self.write('case.map', map_bytes(records))

        def echoed(model):
            return [self.tree + '/pkg.1A9/lib.14A/x%02d.078' % (model.cursor + 1)]

        self.run_table_row('the list, the prompts and the pause', map_path, records, [
            'j', 'j', 'k', 'G', 'g', 'Space', 'b', 'Space', 'Space', 'b', 'k', 'j', 'b',
            ('/', 'throttle'), 'n', 'N', 'N', ('/', 'THROTTLE'), 'n', 'N',
            ('?', 'Throttle'), 'n', 'N', ('?', ''), ('/', 'tHROTTLE'), 'j',
            ('/', 'qjk', 'Escape'), ('?', 'G b', 'C-c'), ('/', 'q', 'Enter'), 'n',
            ('!', 'echo', 'Enter'), ('enter', echoed, 'q'), 'j', ('enter', echoed, 'C-c'),
            ('enter', echoed, 'F10'), ('enter', echoed, 'j'), ('enter', echoed, 'Escape'),
            ('IC', 'vi', 'Escape'), ('!', 'vi', 'C-c'), ('!', 'qjG b!/', 'Escape'),
            ('IC', 'F10', 'Enter'), 'G', 'Space', 'j'], command='cat')
        for key, status in (('q', 0), ('F10', 0), ('C-c', 130)):
            self.run_table_row('ended by ' + key, map_path, records, ['j'], quit=(key, status))

    def test_long_and_utf8_names(self):
        records = [
            (b'googletest-1.14.0/googletest/test/googletest-throw-on-failure-test_.cc',
             b'googlete.8D2\\googlete.44A\\test.1B8\\googlete.C3E'),
            (b'googletest-1.14.0/googletest/test/googletest-throw-on-failure_test.cc',
             b'googlete.8D2\\googlete.44A\\test.1B8\\googlete.C4E'),
            ('café/日本語のファイル名.txt'.encode(), b'caf.1A7\\x.078'),
            ('e\u0301te\u0301.txt'.encode(), b'x.078'),
            (b'bad\xff\xfe\xc2\x85name\x1b[31m.txt', b'badname.ABC'),
            (('深い/' * 30 + '終わり.txt').encode(), b'deep.123'),
            (b'a/' + b'n' * 250, b'm' * 80),
        ]
        map_path = self.write('names.map', map_bytes(records))
        for lang in ('C.UTF-8', 'C'):
            self.run_table_row('long and UTF-8 names, LANG=' + lang, map_path, records,
                               ['Down', 'Down', 'Down', 'Down', 'Down', 'Down'], lang=lang)

    def test_map_changed_under_novik(self):
        records = [(b'f%02d.txt' % n, b'f%02d.078' % n) for n in range(30)]
        map_path = self.write('files.map', map_bytes(records, b'\n'))
        blank = [(b'', b'')] * 30

        def empty():
            with open(map_path, 'wb'):
                pass

        self.run_table_row('the map emptied', map_path, records, [
            ('do', empty), ('records', blank), 'PageDown', 'End', ('enter', [NO_PATH]), 'Home'])

        # Written again in the other order: every line starts where one
        # started before, none is the line that was there. The next key's
        # read finds the cursor's line changed: the map is indexed again and
        # the list shows the new order.
        def reversed_map():
            self.write('files.map', map_bytes(records[::-1], b'\n'))

        self.write('files.map', map_bytes(records, b'\n'))
        self.run_table_row('the map rewritten in another order', map_path, records, [
            'Down', ('do', reversed_map), ('changed', 'PageDown', records[::-1]), 'End', 'Home'])

        # Written again with other names, fewer of them, while the cursor
        # stands past their end: it goes to the new last entry.
        renamed = [(b'new/g%02d.txt' % n, b'new.0A1\\g%02d.078' % n) for n in range(12)]

        def renamed_map():
            self.write('files.map', map_bytes(renamed, b'\n'))

        self.write('files.map', map_bytes(records, b'\n'))
        self.run_table_row('the map rewritten with fewer other names', map_path, records, [
            'End', ('do', renamed_map), ('changed', 'Up', renamed), 'Up', 'Home'])

    @unittest.skipIf(os.environ.get('NOVIK_REAL'), 'valgrind reads 2 GiB too slowly')
    def test_map_past_2_gib(self):
        # Lines enough before the hole that its NUL bytes are past the
        # first 64 KiB, which a map must not hold.
        pads = [(b'pad/p%05d' % n, b'pad.0F1\\p%05d.0AB' % n) for n in range(1, 3001)]
        map_path = os.path.join(self.dir, 'sparse.map')
        with open(map_path, 'wb') as f:
            f.write(map_bytes([(b'one', b'one.14A')] + pads, b'\n'))
            f.seek((2 << 30) + 100)
            f.write(b'\nthree three.21F\nfour four.1AA\n')
        with open(os.path.join(self.tree, 'three.21F'), 'w') as f:
            f.write('the third entry\n')
        records = [(b'one', b'one.14A')] + pads + [(b'', b''), (b'three', b'three.21F'),
                                                   (b'four', b'four.1AA')]
        self.run_table_row('entries past 2 GiB', map_path, records, [
            'End', 'Up', ('enter', ['the third entry']), 'Up', ('enter', [NO_PATH])])

    def test_command_line_too_long(self):
        records = [(b'a.txt', b'a.078')]
        map_path = self.write('a.map', map_bytes(records))
        self.tree = os.path.join(self.dir, 'x' * 60, 'y' * 60)
        os.makedirs(self.tree)
        self.run_table_row('a line over 123 characters', map_path, records,
                           [('enter', [TOO_LONG])])

    def test_short_forms(self):
        records = [(b'docs/a.txt', b'docs.1A9\\a.078'), (b'docs/b.txt', b'docs.1A9\\b.079')]
        map_path = self.write('docs.map', map_bytes(records))
        os.mkdir(os.path.join(self.tree, 'docs.1A9'))
        for letter in 'ab':
            with open(os.path.join(self.tree, 'docs.1A9', letter + '.07' +
                                   ('8' if letter == 'a' else '9')), 'w') as f:
                f.write('file %s\n' % letter)
        # The pager's own text: $PAGER as the apply command, . as the source.
        self.run_table_row('novik MAP', map_path, records,
                           ['j', ('enter', ['FILE B']), 'k', ('enter', ['FILE A'])],
                           command='tr a-z A-Z <', arguments=[map_path], source=self.tree,
                           env=['PAGER=tr a-z A-Z <'])
        self.run_table_row('novik MAP SRC', map_path, records, ['G', ('enter', ['file b'])],
                           command='cat', arguments=[map_path, self.tree], env=['PAGER=cat'])

    def test_refusals_before_the_screen(self):
        archive = io.BytesIO()
        with tarfile.open(fileobj=archive, mode='w:gz') as tar:
            info = tarfile.TarInfo('package/index.js')
            info.size = 3
            tar.addfile(info, io.BytesIO(b'x;\n'))
        cases = [
            ('a .tgz', [self.write('lodash.tgz', archive.getvalue()), '.', 'cat'],
             'novik: %s is no map file' % os.path.join(self.dir, 'lodash.tgz'), 3),
            ('an empty map', [self.write('empty.map', b''), '.', 'cat'],
             'novik: %s is no map file' % os.path.join(self.dir, 'empty.map'), 3),
            ('no source directory', [self.write('a.map', b'a a.061\n'), 'nowhere', 'cat'],
             'novik: nowhere is no directory', 2),
        ]
        for name, arguments, message, status in cases:
            with self.subTest(name):
                self.launch(None, None, 'C.UTF-8', arguments=arguments)
                rows = self.pane.wait_for(lambda rows: any(r.startswith('STATUS') for r in rows[1:]),
                                          'the shell again')
                self.assertEqual([r for r in rows[1:] if r],
                                 ['SHELL SCREEN', 'NOVIK 1.0', message, 'STATUS %d' % status])

    def test_terminal_that_cannot_address_the_cursor(self):
        map_path = self.write('a.map', b'a a.078\n')
        for term in ('dumb', 'no-such-terminal'):
            with self.subTest(term=term):
                self.launch(map_path, 'cat', 'C.UTF-8', term=term)
                rows = self.pane.wait_for(lambda rows: any(r.startswith('STATUS') for r in rows[1:]),
                                          'the shell again')
                self.assertEqual([r for r in rows[1:] if r],
                                 ['SHELL SCREEN', 'NOVIK 1.0',
                                  'novik: this terminal cannot address the cursor (TERM=%s)'
                                  % term, 'STATUS 1'])


if __name__ == '__main__':
    unittest.main()
