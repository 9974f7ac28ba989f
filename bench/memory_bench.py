#!/usr/bin/python3
"""Peak memory of kippa's extraction against GNU tar's, and the listing of
an archive with one very large member against bsdtar's.

Makes, in a scratch directory on tmpfs (kept between runs):

  small.tar    the 20,000 small files of list_bench.py
  tiny.tar     1,000,000 members of one byte in 1,000 directories (1 GB)
  sparse.tar   one member of 4 GiB whose data is a hole in the file

and measures, the commands alternating in each round, every extraction
into a fresh empty directory on the same tmpfs:

  peak resident size (GNU time's %M) of
    kippa x g MAP f ARCHIVE          worker threads (as many as the machine gives)
    kippa1                           the same with KIPPA_THREADS=1
    tar --no-same-owner -xf ARCHIVE
  on small.tar and tiny.tar; the goals: kippa at most GNU tar's on
  small.tar, and under 8 MiB on tiny.tar;

  wall time of
    kippa tvf sparse.tar             (output to /dev/null)
    bsdtar -tvf sparse.tar
    tar -tvf sparse.tar
  the goal: kippa at most 2 x bsdtar.

Prints the medians of the runs. The machine may be shared with other busy
work: the commands alternate, so that a slow moment falls on each alike.

Usage: memory_bench.py [--dir DIR] [--runs N] [--list-runs N] [--kippa PATH]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import list_bench  # noqa: E402  (the small archive and the machine line)

DEFAULT_KIPPA = os.path.join(HERE, '..', 'build', 'extractor', 'kippa')
TINY_MEMBERS = 1000000
PER_DIRECTORY = 1000
SPARSE_SIZE = 4 << 30


def header(name, size, kind=b'0'):
    """A ustar header block with a right checksum."""
    block = bytearray(512)
    block[0:len(name)] = name
    block[100:108] = b'0000644\0'
    block[108:116] = b'0001750\0'
    block[116:124] = b'0001750\0'
    block[124:136] = b'%011o\0' % size
    block[136:148] = b'14371573041\0'
    block[148:156] = b' ' * 8
    block[156:157] = kind
    block[257:265] = b'ustar\x0000'
    block[148:156] = b'%06o\0 ' % sum(block)
    return bytes(block)


def make_tiny(path):
    data = b'x' + bytes(511)
    with open(path + '.part', 'wb') as out:
        for directory in range(TINY_MEMBERS // PER_DIRECTORY):
            out.write(header(b'd%04d/' % directory, 0, b'5'))
            for number in range(PER_DIRECTORY):
                out.write(header(b'd%04d/f%04d' % (directory, number), 1))
                out.write(data)
        out.write(bytes(1024))
    os.rename(path + '.part', path)


def make_sparse(path):
    block = header(b'big.iso', SPARSE_SIZE)
    with open(path + '.part', 'wb') as out:
        out.write(block)
        out.seek(len(block) + SPARSE_SIZE)
        out.write(bytes(1024))
    os.rename(path + '.part', path)


def fresh(directory):
    if os.path.lexists(directory):
        shutil.rmtree(directory)
    os.mkdir(directory)


def peak_rss(argv, cwd, env):
    """Peak resident size in KiB, as GNU time reports it."""
    report = os.path.join(os.path.dirname(cwd), 'rss.txt')
    with open(os.devnull, 'wb') as null:
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report] + argv, cwd=cwd,
                       stdout=null, stderr=null, check=True, env=env)
    with open(report) as f:
        return int(f.read().split()[-1])


def extraction(name, kippa, archive, scratch):
    """(argv, directory, environment) of one extraction into a fresh directory."""
    target = os.path.join(scratch, 'out')
    fresh(target)
    env = dict(os.environ)
    env.pop('KIPPA_THREADS', None)
    if name == 'tar':
        return ['tar', '--no-same-owner', '-xf', archive, '-C', target], target, env
    if name == 'kippa1':
        env['KIPPA_THREADS'] = '1'
    return [kippa, 'x', 'g', os.path.join(scratch, 'map.txt'), 'f', archive], target, env


def wall(argv):
    with open(os.devnull, 'wb') as null:
        start = time.perf_counter()
        subprocess.run(argv, stdout=null, stderr=null, check=True)
        return time.perf_counter() - start


def alternate(names, runs, measure):
    """Median of `measure(name)` over `runs` rounds, each in a new order."""
    values = {name: [] for name in names}
    for round_number in range(runs):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            values[name].append(measure(name))
    return {name: statistics.median(found) for name, found in values.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--dir', default='/dev/shm/kippa-memory-bench',
                        help='scratch directory for the archives (tmpfs)')
    parser.add_argument('--runs', type=int, default=5,
                        help='runs of each extraction (default 5)')
    parser.add_argument('--list-runs', type=int, default=15,
                        help='runs of each listing (default 15)')
    parser.add_argument('--kippa', default=os.environ.get('KIPPA', DEFAULT_KIPPA))
    args = parser.parse_args()
    kippa = os.path.abspath(args.kippa)
    os.makedirs(args.dir, exist_ok=True)
    archives = {}
    for name, make in (('small', list_bench.make_small), ('tiny', make_tiny),
                       ('sparse', make_sparse)):
        archives[name] = os.path.join(args.dir, name + '.tar')
        if not os.path.exists(archives[name]):
            print('making %s ...' % archives[name], flush=True)
            make(archives[name])

    print('machine: %s' % list_bench.machine())
    print('medians of alternating runs; peak resident size in KiB (GNU time %M)')
    met = []
    for label, runs in (('small', args.runs), ('tiny', max(1, args.runs // 2 + 1))):
        names = ['kippa', 'kippa1', 'tar']
        rss = alternate(names, runs, lambda name: peak_rss(
            *extraction(name, kippa, archives[label], args.dir)))
        print('%-6s %s' % (label, '  '.join('%s %d' % (n, rss[n]) for n in names)))
        if label == 'small':
            ok = rss['kippa'] <= rss['tar']
            print('       goal kippa (workers) <= GNU tar: %s' % ('met' if ok else 'NOT met'))
        else:
            ok = rss['kippa'] < 8 * 1024
            print('       goal kippa (workers) < 8 MiB: %s' % ('met' if ok else 'NOT met'))
        met.append(ok)
    shutil.rmtree(os.path.join(args.dir, 'out'), ignore_errors=True)

    listings = {
        'kippa': [kippa, 'tvf', archives['sparse']],
        'bsdtar': ['bsdtar', '-tvf', archives['sparse']],
        'tar': ['tar', '-tvf', archives['sparse']],
    }
    names = [name for name in listings if shutil.which(listings[name][0])]
    times = alternate(names, args.list_runs, lambda name: wall(listings[name]))
    print('listing of one 4 GiB member (ms): %s' %
          '  '.join('%s %.1f' % (n, times[n] * 1000) for n in names))
    if 'bsdtar' in times:
        ratio = times['kippa'] / times['bsdtar']
        print('       goal kippa <= 2 x bsdtar: %.2f x, %s' % (ratio, 'met' if ratio <= 2 else 'NOT met'))
        met.append(ratio <= 2)
    return 0 if all(met) else 1


if __name__ == '__main__':
    sys.exit(main())
