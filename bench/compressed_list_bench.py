#!/usr/bin/python3
"""Time kippa's long listing of compressed archives against GNU tar's and
bsdtar's.

Makes, in a scratch directory (kept between runs, remade with --remake),
the system's C headers as a tar archive (`tar cf - -C /usr include`) and
two compressed forms of it:

  include.tar.gz   gzip -6
  include.tar.zst  zstd (its default level)

and times, on each, with runs of the commands alternating, output to
/dev/null:

  kippa tvf ARCHIVE
  tar -tzvf ARCHIVE / tar --zstd -tvf ARCHIVE   (GNU tar)
  bsdtar -tvf ARCHIVE

Prints the median wall time (and the median CPU time, user + system) of
each and kippa's ratio to the faster of the other two. The goals: at most
0.6 on the gzip archive, at most 0.9 on the zstd one.

Usage: compressed_list_bench.py [--dir DIR] [--runs N] [--kippa PATH]
                                [--build DIR] [--remake]
"""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from list_bench import machine, measure  # noqa: E402

DEFAULT_BUILD = os.path.join(HERE, '..', 'build')
GOALS = {'gzip': 0.6, 'zstd': 0.9}


def make_archives(directory, remake):
    tar_path = os.path.join(directory, 'include.tar')
    paths = {'gzip': tar_path + '.gz', 'zstd': tar_path + '.zst'}
    if not remake and all(os.path.exists(path) for path in paths.values()):
        return paths
    print('making %s and its compressed forms ...' % tar_path, flush=True)
    with open(tar_path + '.part', 'wb') as out:
        subprocess.run(['tar', 'cf', '-', '-C', '/usr', 'include'], stdout=out, check=True)
    os.replace(tar_path + '.part', tar_path)
    with open(paths['gzip'] + '.part', 'wb') as out:
        subprocess.run(['gzip', '-6', '-c', tar_path], stdout=out, check=True)
    os.replace(paths['gzip'] + '.part', paths['gzip'])
    subprocess.run(['zstd', '-q', '-f', '-o', paths['zstd'] + '.part', tar_path], check=True)
    os.replace(paths['zstd'] + '.part', paths['zstd'])
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--dir', default='/dev/shm/kippa-bench', help='scratch directory for the archives')
    parser.add_argument('--runs', type=int, default=11, help='timed runs of each command (default 11)')
    parser.add_argument('--kippa', default=None, help='kippa binary (default: the build directory\'s)')
    parser.add_argument('--build', default=DEFAULT_BUILD, help='build directory (default ../build)')
    parser.add_argument('--remake', action='store_true', help='make the archives again')
    options = parser.parse_args()

    for tool in ('tar', 'bsdtar', 'gzip', 'zstd'):
        if not shutil.which(tool):
            sys.exit('no %s on the path (bsdtar: apt-get install libarchive-tools)' % tool)
    os.makedirs(options.dir, exist_ok=True)
    paths = make_archives(options.dir, options.remake)
    lister = os.path.abspath(options.kippa or os.path.join(options.build, 'extractor', 'kippa'))
    if not os.access(lister, os.X_OK):
        sys.exit('no kippa binary at %s (build it, or pass --kippa)' % lister)
    lister_command = lambda path: [lister, 'tvf', path]
    label = 'kippa'

    print('machine: %s' % machine())
    print('%s: %s; runs: %d each, alternating; medians' % (label, lister, options.runs))
    print()
    print('%-6s %9s %-8s %10s %10s' % ('', 'MiB', 'command', 'wall ms', 'cpu ms'))
    verdicts = []
    for name, path in paths.items():
        gnu = ['tar', '-tzvf', path] if name == 'gzip' else ['tar', '--zstd', '-tvf', path]
        commands = {label: lister_command(path), 'tar': gnu, 'bsdtar': ['bsdtar', '-tvf', path]}
        results = measure(commands, options.runs)
        size = os.path.getsize(path) / (1 << 20)
        for command, (wall, cpu) in results.items():
            print('%-6s %9.1f %-8s %10.1f %10.1f' % (name, size, command, wall * 1000, cpu * 1000))
        faster = min(results['tar'][0], results['bsdtar'][0])
        ratio = results[label][0] / faster
        met = ratio <= GOALS[name]
        verdicts.append(met)
        print('%-6s %s / faster of tar and bsdtar = %.3f (goal <= %.1f: %s)'
              % (name, label, ratio, GOALS[name], 'met' if met else 'NOT met'))
        print()
    print('goal met on both archives' if all(verdicts) else 'goal NOT met on every archive')


if __name__ == '__main__':
    main()
