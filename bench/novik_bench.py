#!/usr/bin/env python3
"""Benchmark of novik on a map of 100,000 file entries (8.5 MB).

Runs the built binary in a pseudo-terminal (TERM=xterm) and measures:
  - start-up to the first full screen: from the fork to the moment the list,
    the detail rows and the status line have all arrived and the cursor has
    been placed on row 1 (goal: under 50 ms);
  - searches over the whole map, each from entry 1: from the Enter that
    ends the text to the screen that shows the result, for a text no entry
    holds (every entry read), for one only the last entry but one holds,
    with and without an upper-case letter (smart case), backward (round
    the start) and forward round the end (goal: under 100 ms); with a
    second novik given, its forward searches are timed beside;
  - how long a lone Esc takes to end the run (the wait for a key sequence
    that does not come is 25 ms);
  - start-up on maps of 1, 2, 4 and 8 GiB, a few entries around a hole of
    a sparse file (costs no disk): it should grow linearly with the size;
  - with strace, the map reads per key press: each record read is one lseek
    on the map, so a move inside the page costs one read (the detail rows)
    and a page move twenty-one (the list rows and the detail rows).

Usage: bench/novik_bench.py [path/to/novik] [runs] [path/to/other/novik]
"""

import os
import pty
import select
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NOVIK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'viewer', 'novik')
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
# Another build of novik whose forward searches are timed beside.
OTHER = sys.argv[3] if len(sys.argv) > 3 else None
ENTRIES = 100000
SPARSE_GIB = (1, 2, 4, 8)
SPARSE_RUNS = 5
FIRST_SCREEN_END = b'\x1b[1;1H'  # xterm's cursor move to row 1, column 1
LEAVE_SCREEN = b'\x1b[?1049l'


def make_map(path):
    with open(path, 'wb') as f:
        for n in range(1, ENTRIES + 1):
            f.write(b'src/module%02d/file-%05d-of-the-tree.c src.1A9\\module%02d.2B4\\fil%05d.3C5\r\n'
                    % (n % 64, n, n % 64, n % 100000))


def make_sparse_map(path, gib):
    """A first line, lines enough to pass the first 64 KiB (which a map may
    not hold a NUL in), the hole and two lines after it."""
    with open(path, 'wb') as f:
        f.write(b'one one.14A\n')
        f.write(b''.join(b'pad/p%05d pad.0F1\\p%05d.0AB\n' % (n, n) for n in range(1, 3001)))
        f.seek((gib << 30) - 100)
        f.write(b'\nthree three.21F\nfour four.1AA\n')


def spawn(argv):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ['TERM'] = 'xterm'
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    return pid, fd


def read_until(fd, done, timeout=10.0):
    """Reads the terminal until done(output) is true; the output and the time."""
    output = b''
    deadline = time.monotonic() + timeout
    while not done(output):
        left = deadline - time.monotonic()
        if left <= 0:
            raise SystemExit('novik never showed what was waited for:\n%r' % output[-300:])
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b''
            if not chunk:
                raise SystemExit('novik ended early:\n%r' % output[-300:])
            output += chunk
    return output, time.monotonic()


def first_screen(output):
    return (b'NOVAP:' in output and b'   20 src/module20/' in output and
            output.endswith(FIRST_SCREEN_END))


def sparse_first_screen(output):
    return b'NOVAP:' in output and b'   20 pad/p00019' in output and \
        output.endswith(FIRST_SCREEN_END)


def drain(fd, quiet=0.3):
    """Reads until the terminal has been quiet for `quiet` seconds."""
    while select.select([fd], [], [], quiet)[0]:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


# The searches timed, each from entry 1: what is typed before Enter, the
# screen that ends it, and whether a novik without backward search can run
# it. A text without an upper-case letter matches in any case, one with an
# upper-case letter only as it stands.
SEARCHES = [
    ('a search that finds nothing', b'/no such name',
     lambda output: b'Not found: no such name' in output, True),
    ('one for the last entry but one', b'/file-99999-of',
     lambda output: output.endswith(b'\x1b[19;1H'), True),
    ('one with an upper-case letter that finds nothing', b'/File-99999',
     lambda output: b'Not found: File-99999' in output, True),
    ('round the end onto the cursor entry itself', b'/file-00001-of',
     lambda output: b'NOVAP:' in output and output.endswith(FIRST_SCREEN_END), True),
    ('backward, finding nothing', b'?no such name',
     lambda output: b'Not found: no such name' in output, False),
    ('backward round the start to the last entry but one', b'?file-99999-of',
     lambda output: output.endswith(b'\x1b[19;1H'), False),
]
HOME = b'\x1b[H'


def time_searches(fd, times, backward):
    """Runs each search from entry 1 and adds its time to `times`."""
    for name, typed, done, forward in SEARCHES:
        if not forward and not backward:
            continue
        os.write(fd, HOME)
        drain(fd, 0.05)
        os.write(fd, typed)
        drain(fd, 0.05)
        pressed = time.monotonic()
        os.write(fd, b'\r')
        _, ended = read_until(fd, done)
        times[name].append(ended - pressed)


def ms(values, short=False):
    if short:
        return 'median %.1f ms' % (statistics.median(values) * 1000)
    return 'median %.1f ms, min %.1f ms, max %.1f ms' % (
        statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000)


def main():
    scratch = tempfile.mkdtemp(prefix='novik-bench-')
    try:
        map_path = os.path.join(scratch, 'big.map')
        make_map(map_path)
        argv = [os.path.abspath(NOVIK), map_path, scratch, 'cat']

        startups, escapes = [], []
        searches = {name: [] for name, _, _, _ in SEARCHES}
        for _ in range(RUNS):
            start = time.monotonic()
            pid, fd = spawn(argv)
            _, shown = read_until(fd, first_screen)
            startups.append(shown - start)
            time_searches(fd, searches, True)
            pressed = time.monotonic()
            os.write(fd, b'\x1b')
            _, ended = read_until(fd, lambda output: LEAVE_SCREEN in output)
            escapes.append(ended - pressed)
            os.waitpid(pid, 0)
            os.close(fd)

        print('novik on a map of %d file entries (%d runs)' % (ENTRIES, RUNS))
        print('  start-up to the first full screen:   %s' % ms(startups))
        print('  a lone Esc to the end of the run:    %s' % ms(escapes))
        other = {}
        if OTHER:
            other = {name: [] for name, _, _, _ in SEARCHES}
            other_startups = []
            for _ in range(RUNS):
                start = time.monotonic()
                pid, fd = spawn([os.path.abspath(OTHER), map_path, scratch, 'cat'])
                _, shown = read_until(fd, first_screen)
                other_startups.append(shown - start)
                time_searches(fd, other, False)
                os.write(fd, b'\x1b')
                read_until(fd, lambda output: LEAVE_SCREEN in output)
                os.waitpid(pid, 0)
                os.close(fd)
            print('  start-up by %s: %s' % (OTHER, ms(other_startups)))
            print('  searches, each from entry 1 (and by %s):' % OTHER)
        else:
            print('  searches, each from entry 1:')
        for name, _, _, _ in SEARCHES:
            line = '    %-52s %s' % (name + ':', ms(searches[name]))
            if other.get(name):
                line += '  (%s)' % ms(other[name], short=True)
            print(line)

        sparse = os.path.join(scratch, 'sparse.map')
        for gib in SPARSE_GIB:
            make_sparse_map(sparse, gib)
            times = []
            for _ in range(SPARSE_RUNS):
                start = time.monotonic()
                pid, fd = spawn([os.path.abspath(NOVIK), sparse, scratch, 'cat'])
                _, shown = read_until(fd, sparse_first_screen, timeout=120)
                times.append(shown - start)
                os.write(fd, b'\x1b')
                read_until(fd, lambda output: LEAVE_SCREEN in output)
                os.waitpid(pid, 0)
                os.close(fd)
            print('  start-up on a sparse map of %d GiB: median %.0f ms, min %.0f ms '
                  '(min %.0f ms a GiB)' % (gib, statistics.median(times) * 1000,
                                          min(times) * 1000, min(times) * 1000 / gib))
            os.remove(sparse)

        strace = shutil.which('strace')
        if strace is None:
            print('  map reads per key: strace is not installed')
            return
        log = os.path.join(scratch, 'strace.log')
        pid, fd = spawn([strace, '-o', log, '-e', 'trace=lseek', *argv])
        read_until(fd, first_screen)
        drain(fd)

        def reads():
            with open(log) as f:
                return sum(1 for line in f if line.startswith('lseek'))

        before = reads()
        print('  map reads for the first screen: %d (the rewinds of the test that it is a map and '
              'of the index, 20 rows, the detail rows)' % before)
        for name, key in (('Down', b'\x1b[B'), ('Up', b'\x1b[A'), ('PgDn', b'\x1b[6~'),
                          ('PgUp', b'\x1b[5~'), ('End', b'\x1b[F'), ('Home', b'\x1b[H')):
            os.write(fd, key)
            drain(fd)
            after = reads()
            print('  map reads for %-4s: %d' % (name, after - before))
            before = after
        os.write(fd, b'\x1b')
        drain(fd)
        os.waitpid(pid, 0)
    finally:
        shutil.rmtree(scratch)


if __name__ == '__main__':
    main()
