#!/usr/bin/python3
"""Time per member and peak memory of kippa's extraction on archives whose
members land on few files, where every member's landing is checked against
those before it.

Makes, in a scratch directory on tmpfs (kept between runs), at 20,000 and
at 100,000 members each:

  same-N.tar      one name N times (as an archive of many copies of one
                  member); N = 60,000 is a 134 KB .tar.gz
  appended-N.tar  500 names, appended again and again (as repeated tar -r
                  makes an archive): N / 500 copies of each
  landing-N.tar   N names that all map to one name: the same first eight
                  characters and the same checksum, so each after the first
                  is a variant (document~1 ... document~N)

and times kippa x on each (worker threads; KIPPA_THREADS=1 as kippa1), with
--baseline an earlier kippa binary too (base, base1), the commands
alternating in each round, each run into a fresh directory on the same
tmpfs; a run over --limit seconds is stopped and shown as over it. Prints
the median wall time per member and peak resident size (GNU time's %M),
and the ratio of the time per member at 100,000 to that at 20,000: about 1
where a landing's check costs the same whatever the archive's size.

The million members of memory_bench.py are measured there (its goal: under
8 MiB).

Usage: collision_bench.py [--dir DIR] [--runs N] [--kippa PATH]
                          [--baseline PATH] [--limit SECONDS]
"""

import argparse
import itertools
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import memory_bench  # noqa: E402  (the header block)

DEFAULT_KIPPA = os.path.join(HERE, '..', 'build', 'extractor', 'kippa')
SIZES = (20000, 100000)
DATA = b'x' + bytes(511)
DROPPED = set(b'*+=|\\[]:;"\'<>,./?')


def one_landing_names(count):
    """`count` names of "document" and four characters whose sum is the
    same: they all map to document.XXX with one checksum."""
    letters = [c for c in range(0x30, 0x7B) if c not in DROPPED]
    total = 4 * 0x55
    names = []
    for a, b, c in itertools.product(letters, repeat=3):
        d = total - a - b - c
        if d in letters:
            names.append(b'document' + bytes((a, b, c, d)))
            if len(names) == count:
                return names
    raise ValueError('not enough names')


def write_archive(path, names):
    with open(path + '.part', 'wb') as out:
        for name in names:
            out.write(memory_bench.header(name, 1))
            out.write(DATA)
        out.write(bytes(1024))
    os.rename(path + '.part', path)


def archives(scratch):
    made = []
    for size in SIZES:
        kinds = {
            'same': lambda n: [b'a/one name.txt'] * n,
            'appended': lambda n: [b'src/file%03d.c' % (i % 500) for i in range(n)],
            'landing': one_landing_names,
        }
        for kind, names in kinds.items():
            path = os.path.join(scratch, '%s-%d.tar' % (kind, size))
            if not os.path.exists(path):
                write_archive(path, names(size))
            made.append((kind, size, path))
    return made


def run(command, archive, scratch, env, limit):
    """(wall seconds or None when over the limit, peak KiB)."""
    work = os.path.join(scratch, 'x')
    shutil.rmtree(work, ignore_errors=True)
    os.mkdir(work)
    timing = os.path.join(scratch, 'time.txt')
    start = time.perf_counter()
    try:
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', timing, command, 'x', 'g',
                        os.path.join(scratch, 'map.txt'), 'f', archive],
                       cwd=work, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=limit)
    except subprocess.TimeoutExpired:
        return None, None
    wall = time.perf_counter() - start
    with open(timing) as f:
        peak = int(f.read().split()[-1])
    return wall, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--dir', default='/dev/shm/kippa-collision-bench')
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--kippa', default=DEFAULT_KIPPA)
    parser.add_argument('--baseline')
    parser.add_argument('--limit', type=float, default=120)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    env = dict(os.environ)
    env.pop('KIPPA_THREADS', None)
    one = dict(env, KIPPA_THREADS='1')
    commands = [('kippa', args.kippa, env), ('kippa1', args.kippa, one)]
    if args.baseline:
        commands += [('base', args.baseline, env), ('base1', args.baseline, one)]
    results = {}
    for kind, size, path in archives(args.dir):
        for _ in range(args.runs):
            for label, command, command_env in commands:
                if results.get((kind, size, label), [None])[-1] == (None, None):
                    continue  # once over the limit, not again
                results.setdefault((kind, size, label), []).append(
                    run(command, path, args.dir, command_env, args.limit))
    print('%-9s %-7s %16s %16s %10s %10s' % ('archive', 'command', 'us/member 20k',
                                              'us/member 100k', 'ratio', 'peak KiB'))
    for kind in ('same', 'appended', 'landing'):
        for label, _, _ in commands:
            per_member = []
            peak = 0
            for size in SIZES:
                runs = results[(kind, size, label)]
                if any(wall is None for wall, _ in runs):
                    per_member.append(None)
                    continue
                per_member.append(statistics.median(w for w, _ in runs) / size * 1e6)
                peak = max(peak, max(p for _, p in runs))
            shown = ['> %gs' % args.limit if v is None else '%.2f' % v for v in per_member]
            ratio = ('%.2f' % (per_member[1] / per_member[0])
                     if None not in per_member else '-')
            print('%-9s %-7s %16s %16s %10s %10s' % (kind, label, shown[0], shown[1], ratio,
                                                      peak or '-'))


if __name__ == '__main__':
    main()
