#!/usr/bin/python3
"""Time kippa c, the way back, against tar cf and bsdtar cf of the same tree.

Uses small.tar of list_bench.py (20,000 files of 200 bytes to 4 KiB in 220
directories, made there if missing, in the same scratch directory),
extracted once by kippa x into a tree beside its map, and times, with runs
alternating, each writing its archive on the same tmpfs:

  kippa c g MAP f OUT C TREE               the archive under the map's names
  kippa c g MAP f OUT o small.tar C TREE   the same, with the original's headers
  tar cf OUT -C TREE .
  bsdtar cf OUT -C TREE .

Prints the median wall time, CPU time and peak resident size of each, and
the goal: kippa c at most as long as tar cf.

Then the map's length alone: maps of 250,000, 500,000 and 1,000,000 lines
whose files are gone (each line a warning, nothing read), timed with the
error stream to /dev/null, with their peak resident sizes: time linear in
the lines, memory the same for all.

Usage: create_bench.py [--dir DIR] [--runs N] [--kippa PATH]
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
import list_bench  # noqa: E402  (the archive and the machine line)

DEFAULT_KIPPA = os.path.join(HERE, '..', 'build', 'extractor', 'kippa')


def timed(command, allowed=(0,)):
    """(wall seconds, CPU seconds) of one run, output and errors to /dev/null."""
    with open(os.devnull, 'wb') as null:
        start = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                            (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in allowed:
        sys.exit('%s failed with status %d' % (' '.join(command), code))
    return wall, usage.ru_utime + usage.ru_stime


def peak_rss(command):
    """Peak resident size in KiB, as GNU time reports it (median of 3)."""
    sizes = []
    for _ in range(3):
        run = subprocess.run(['/usr/bin/time', '-f', '%M'] + command, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        sizes.append(int(run.stderr.strip().split(b'\n')[-1]))
    return statistics.median(sizes)


def measure(commands, runs, allowed=(0,)):
    for command in commands.values():
        timed(command, allowed)
    walls = {name: [] for name in commands}
    cpus = {name: [] for name in commands}
    names = list(commands)
    for round_number in range(runs):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            wall, cpu = timed(commands[name], allowed)
            walls[name].append(wall)
            cpus[name].append(cpu)
    return {name: (statistics.median(walls[name]), statistics.median(cpus[name])) for name in names}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--dir', default='/dev/shm/kippa-bench', help='scratch directory')
    parser.add_argument('--runs', type=int, default=11, help='timed runs of each command')
    parser.add_argument('--kippa', default=os.environ.get('KIPPA', DEFAULT_KIPPA))
    options = parser.parse_args()
    kippa = os.path.abspath(options.kippa)
    os.makedirs(options.dir, exist_ok=True)
    small = os.path.join(options.dir, 'small.tar')
    if not os.path.exists(small):
        list_bench.make_small(small)
    work = os.path.join(options.dir, 'create')
    shutil.rmtree(work, ignore_errors=True)
    tree = os.path.join(work, 'tree')
    os.makedirs(tree)
    the_map = os.path.join(work, 'small.map')
    subprocess.run([kippa, 'x', 'g', the_map, 'f', small], cwd=tree, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = os.path.join(work, 'out.tar')
    commands = {
        'kippa c': [kippa, 'c', 'g', the_map, 'f', out, 'C', tree],
        'kippa c o': [kippa, 'c', 'g', the_map, 'f', out, 'o', small, 'C', tree],
        'tar cf': ['tar', 'cf', out, '-C', tree, '.'],
    }
    if shutil.which('bsdtar'):
        commands['bsdtar cf'] = ['bsdtar', 'cf', out, '-C', tree, '.']
    print(list_bench.machine())
    print('tree: 20,000 files in 220 directories (small.tar extracted by kippa x), on tmpfs')
    print('%d runs each, alternating; medians' % options.runs)
    results = measure(commands, options.runs)
    print('%-12s %9s %9s %10s' % ('command', 'wall s', 'CPU s', 'peak KiB'))
    for name, (wall, cpu) in results.items():
        print('%-12s %9.3f %9.3f %10d' % (name, wall, cpu, peak_rss(commands[name])))
    ratio = results['kippa c'][0] / results['tar cf'][0]
    print('kippa c / tar cf: %.2f (goal: at most 1.00)' % ratio)
    print('kippa c o / tar cf: %.2f' % (results['kippa c o'][0] / results['tar cf'][0]))

    print()
    print('maps of lines whose files are gone (a warning each, to /dev/null)')
    print('%-10s %9s %10s' % ('lines', 'wall s', 'peak KiB'))
    empty = os.path.join(work, 'empty')
    os.makedirs(empty)
    for lines in (250000, 500000, 1000000):
        long_map = os.path.join(work, 'long.map')
        with open(long_map, 'w', newline='') as f:
            for number in range(lines):
                f.write('dir/f%07d dir.1A9\\f%07d.2BC\r\n' % (number, number))
        command = [kippa, 'c', 'g', long_map, 'f', os.path.join(work, 'gone.tar'), 'C', empty]
        walls = [timed(command, allowed=(2,))[0] for _ in range(3)]
        rss = peak_rss(command)
        print('%-10d %9.3f %10d' % (lines, statistics.median(walls), rss))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
