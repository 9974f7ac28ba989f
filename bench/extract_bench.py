#!/usr/bin/python3
"""Time kippa's extraction against GNU tar's and bsdtar's.

Uses the two archives of list_bench.py (made there if missing, in the same
scratch directory):

  small.tar  20,000 files of 200 bytes to 4 KiB in a tree three levels deep
  large.tar  four files of 64 MiB each (256 MiB of data)

and times, on each, with runs of the five commands alternating, every run
extracting into a fresh empty directory on the same tmpfs as the archives:

  kippa x g MAP f ARCHIVE                  (run in the directory; worker
                                            threads make the small files)
  kippa1: the same with KIPPA_THREADS=1    one thread, for comparison
  tar --no-same-owner -xf ARCHIVE -C DIR
  bsdtar --no-same-owner -xf ARCHIVE -C DIR
  cat ARCHIVE > DIR/copy                   the floor of copying the bytes

once with every processor and once with `taskset -c 0,1` on every command
(two processors). Output and errors go to /dev/null. Prints the median wall
time, CPU time and peak resident size of each, and the goals' ratios: on the
small archive kippa at most 0.5 x the faster of tar and bsdtar, and at most
0.75 x on two processors; on the large one kippa within 1.1 x the copy
floor; on both, kippa's peak resident size no larger than GNU tar's. Then
counts kippa's system calls per member with strace -c -f (and the peers',
for comparison). With --baseline, an earlier kippa binary runs in the same
rounds as base and base1, so that a change is measured against the code
before it under the same load of the machine.

Usage: extract_bench.py [--dir DIR] [--runs N] [--kippa PATH]
                        [--baseline PATH] [--no-strace] [--no-two-cores]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import list_bench  # noqa: E402  (the archives and the machine line)

DEFAULT_KIPPA = os.path.join(HERE, '..', 'build', 'extractor', 'kippa')


def spawn(command, cwd, stdout_path, env):
    """(wall seconds, CPU seconds) of one run in `cwd`, the output stream to
    `stdout_path`, the error stream to /dev/null."""
    with open(os.devnull, 'wb') as null, open(stdout_path, 'wb') as out:
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                os.dup2(out.fileno(), 1)
                os.dup2(null.fileno(), 2)
                os.execvpe(command[0], command, env)
            finally:
                os._exit(127)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit('%s failed with status %d' % (' '.join(command), code))
    return wall, usage.ru_utime + usage.ru_stime


def peak_rss(command, cwd, stdout_path, env):
    """Peak resident size in KiB, as GNU time reports it. The rusage that
    wait4 gives this script would count the pages of the Python process that
    forked the child; /usr/bin/time forks from a small C process instead."""
    report = os.path.join(os.path.dirname(cwd), 'rss.txt')
    with open(os.devnull, 'wb') as null, open(stdout_path, 'wb') as out:
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report] + command,
                       cwd=cwd, stdout=out, stderr=null, check=True, env=env)
    with open(report) as f:
        return int(f.read().split()[-1])


class Bench:
    def __init__(self, scratch, kippa, archive, cpus=None, baseline=None):
        self.scratch = scratch
        self.kippa = kippa
        self.baseline = baseline   # an earlier kippa, timed as base and base1
        self.archive = archive
        self.map = os.path.join(scratch, 'map.txt')
        self.cpus = cpus   # e.g. '0,1': every command runs under taskset

    def fresh_dir(self):
        target = os.path.join(self.scratch, 'out')
        if os.path.lexists(target):
            shutil.rmtree(target)
        os.mkdir(target)
        return target

    def command(self, name):
        """(argv, directory to run in, output path, environment) of the named
        command, set up to extract into a fresh empty directory."""
        target = self.fresh_dir()
        env = dict(os.environ)
        env.pop('KIPPA_THREADS', None)
        output = os.devnull
        if name in ('kippa', 'kippa1', 'base', 'base1'):
            binary = self.baseline if name.startswith('base') else self.kippa
            argv = [binary, 'x', 'g', self.map, 'f', self.archive]
            if name.endswith('1'):
                env['KIPPA_THREADS'] = '1'
        elif name in ('tar', 'bsdtar'):
            argv = [name, '--no-same-owner', '-xf', self.archive, '-C', target]
        elif name == 'cat':
            argv = ['cat', self.archive]
            output = os.path.join(target, 'copy')
        else:
            raise ValueError(name)
        if self.cpus:
            argv = ['taskset', '-c', self.cpus] + argv
        return argv, target, output, env

    def run(self, name):
        return spawn(*self.command(name))

    def rss(self, name):
        return peak_rss(*self.command(name))

    def strace(self, name, members):
        """System calls per member of one run, from strace -c -f: the total
        and the calls that make up most of it."""
        argv, target, _, env = self.command(name)
        summary = os.path.join(self.scratch, 'strace.txt')
        subprocess.run(['strace', '-c', '-f', '-o', summary] + argv,
                       cwd=target, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, env=env)
        calls = {}
        with open(summary) as f:
            for line in f:
                fields = line.split()
                if (len(fields) >= 5 and fields[0][0].isdigit()
                        and fields[-1] != 'total'):
                    calls[fields[-1]] = int(fields[3])
        total = sum(calls.values())
        top = sorted(calls.items(), key=lambda item: -item[1])[:8]
        return total / members, [(call, count / members) for call, count in top]


def measure(bench, names, runs):
    """Median wall time, CPU time and peak RSS per command; the runs
    alternate, each round in a new order."""
    for name in names:
        bench.run(name)   # warm the page cache and the binaries
    times = {name: [] for name in names}
    for round_number in range(runs):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(bench.run(name))
    rss = {name: statistics.median(bench.rss(name) for _ in range(3))
           for name in names}
    return {name: (statistics.median(t[0] for t in times[name]),
                   statistics.median(t[1] for t in times[name]),
                   rss[name])
            for name in names}


def member_count(path):
    with tarfile.open(path) as archive:
        return sum(1 for _ in archive)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--dir', default='/dev/shm/kippa-bench',
                        help='scratch directory on a tmpfs (archives and output)')
    # Fewer runs leave the median at the mercy of the shared machine: with 11,
    # kippa and kippa1 (the same code on the large archive) once came 25 %
    # apart.
    parser.add_argument('--runs', type=int, default=15,
                        help='timed runs of each command (default 15)')
    parser.add_argument('--kippa', default=os.environ.get('KIPPA', DEFAULT_KIPPA),
                        help='kippa binary')
    parser.add_argument('--baseline', metavar='KIPPA',
                        help='an earlier kippa binary, timed in the same rounds'
                             ' (base, and base1 with one thread)')
    parser.add_argument('--no-strace', action='store_true',
                        help='skip the system-call counts')
    parser.add_argument('--no-two-cores', action='store_true',
                        help='skip the runs under taskset -c 0,1')
    options = parser.parse_args()

    kippa = os.path.abspath(options.kippa)
    if not os.access(kippa, os.X_OK):
        sys.exit('no kippa binary at %s (build it, or pass --kippa)' % kippa)
    if options.baseline:
        options.baseline = os.path.abspath(options.baseline)
        if not os.access(options.baseline, os.X_OK):
            sys.exit('no kippa binary at %s (--baseline)' % options.baseline)
    for tool in ('tar', 'bsdtar', 'cat'):
        if not shutil.which(tool):
            sys.exit('no %s on the path (bsdtar: apt-get install libarchive-tools)'
                     % tool)
    os.makedirs(options.dir, exist_ok=True)
    archives = {'small': os.path.join(options.dir, 'small.tar'),
                'large': os.path.join(options.dir, 'large.tar')}
    makers = {'small': list_bench.make_small, 'large': list_bench.make_large}
    for name, path in archives.items():
        if not os.path.exists(path):
            print('making %s ...' % path, flush=True)
            makers[name](path + '.part')
            os.replace(path + '.part', path)

    scratch = tempfile.mkdtemp(prefix='extract-', dir=options.dir)
    print('machine: %s' % list_bench.machine())
    print('kippa: %s; runs: %d each, alternating; medians; output on %s'
          % (kippa, options.runs, options.dir))
    if options.baseline:
        print('base: %s' % options.baseline)
    print()
    print('%-6s %-5s %7s %-7s %9s %9s %9s' % ('', 'cpus', 'MiB', 'command', 'wall ms',
                                              'cpu ms', 'RSS KiB'))
    verdicts = []
    settings = [None] if options.no_two_cores else [None, '0,1']
    try:
        for name, path in archives.items():
            for cpus in settings:
                verdicts += measure_one(name, path, cpus, scratch, kippa, options)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print('all goals met' if all(verdicts) else 'some goal NOT met')


def measure_one(name, path, cpus, scratch, kippa, options):
    """Times the commands on one archive with every processor (`cpus` None)
    or under taskset; prints the figures and returns the goals' verdicts."""
    bench = Bench(scratch, kippa, path, cpus, options.baseline)
    names = ['kippa', 'kippa1', 'tar', 'bsdtar', 'cat']
    if options.baseline:
        names += ['base', 'base1']
    results = measure(bench, names, options.runs)
    size = os.path.getsize(path) / (1 << 20)
    label = cpus or 'all'
    for command, (wall, cpu, rss) in results.items():
        print('%-6s %-5s %7.1f %-7s %9.1f %9.1f %9d'
              % (name, label, size, command, wall * 1000, cpu * 1000, rss))
    kippa_wall, _, kippa_rss = results['kippa']
    peer = min(results['tar'][0], results['bsdtar'][0])
    if name == 'small':
        goal = 0.75 if cpus else 0.5
        ratio, against = kippa_wall / peer, 'faster peer'
    else:
        goal = 1.1
        ratio, against = kippa_wall / results['cat'][0], 'cat'
    met = ratio <= goal
    rss_met = kippa_rss <= results['tar'][2]
    print('%-6s %-5s kippa / %s = %.3f (goal <= %.2f: %s); kippa / tar = %.3f;'
          ' kippa / bsdtar = %.3f; kippa / cat = %.2f; kippa1 / tar = %.3f'
          % (name, label, against, ratio, goal, 'met' if met else 'NOT met',
             kippa_wall / results['tar'][0], kippa_wall / results['bsdtar'][0],
             kippa_wall / results['cat'][0], results['kippa1'][0] / results['tar'][0]))
    print('%-6s %-5s peak RSS kippa %d KiB, tar %d KiB (goal kippa <= tar: %s)'
          % (name, label, kippa_rss, results['tar'][2], 'met' if rss_met else 'NOT met'))
    if options.baseline:
        print('%-6s %-5s against the baseline: kippa / base = %.3f, kippa1 / base1 = %.3f;'
              ' cpu kippa / base = %.3f; RSS kippa / base = %.3f'
              % (name, label, kippa_wall / results['base'][0],
                 results['kippa1'][0] / results['base1'][0],
                 results['kippa'][1] / results['base'][1], kippa_rss / results['base'][2]))
    if not options.no_strace and not cpus and shutil.which('strace'):
        members = member_count(path)
        for command in ('kippa', 'kippa1', 'tar', 'bsdtar'):
            total, top = bench.strace(command, members)
            print('%-6s %-5s %-7s %.2f system calls per member (%d members): %s'
                  % (name, label, command, total, members,
                     ', '.join('%s %.2f' % item for item in top)))
    print()
    return [met, rss_met]


if __name__ == '__main__':
    main()
