#!/usr/bin/python3
"""Time kippa's long listing against GNU tar's, front to back.

Makes two archives in a scratch directory (kept between runs, remade with
--remake):

  small.tar  20,000 files of 200 bytes to 4 KiB in a tree three levels deep
  large.tar  four files of 64 MiB each (256 MiB of data)

and times, on each, with runs of the three commands alternating:

  kippa tvf ARCHIVE            output to /dev/null
  tar --no-seek -tvf ARCHIVE   the same front-to-back reading, to /dev/null
  cat ARCHIVE                  to /dev/null: the floor of reading the bytes

Prints the median wall time (and the median CPU time, user + system) of each
and kippa's ratio to GNU tar. The goal is a ratio of at most 0.5 on both.

kippa polls its terminal's keyboard once per member. The commands run with
the script's controlling terminal, if any; --terminal gives them a new
pseudo-terminal instead (no key is ever pressed on it), as at an interactive
prompt, also where the script itself has none (CI, cron).

Usage: list_bench.py [--dir DIR] [--runs N] [--kippa PATH] [--tar PATH]
                     [--terminal] [--remake]
"""

import argparse
import fcntl
import io
import os
import pty
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KIPPA = os.path.join(HERE, '..', 'build', 'extractor', 'kippa')

SMALL_FILES = 20000
LARGE_FILES = 4
LARGE_SIZE = 64 << 20
MTIME = 726241510


def info(name, size=0, kind=tarfile.REGTYPE, mode=0o644):
    member = tarfile.TarInfo(name)
    member.size = size
    member.type = kind
    member.mode = mode
    member.uid, member.gid = 1000, 100
    member.uname, member.gname = 'bench', 'users'
    member.mtime = MTIME
    return member


def make_small(path):
    """20,000 files in 20 × 10 directories of 100 files, 200 bytes to 4 KiB each."""
    rng = random.Random(20000)
    pool = rng.randbytes(8192)
    with tarfile.open(path, 'w', format=tarfile.USTAR_FORMAT) as archive:
        number = 0
        for top in range(20):
            top_dir = 'tree/project%02d/' % top
            archive.addfile(info(top_dir, kind=tarfile.DIRTYPE, mode=0o755))
            for sub in range(10):
                sub_dir = '%ssrc%02d/' % (top_dir, sub)
                archive.addfile(info(sub_dir, kind=tarfile.DIRTYPE, mode=0o755))
                for _ in range(SMALL_FILES // 200):
                    size = rng.randint(200, 4096)
                    start = rng.randrange(len(pool) - size)
                    name = '%sfile%05d.c' % (sub_dir, number)
                    archive.addfile(info(name, size), io.BytesIO(pool[start:start + size]))
                    number += 1


def make_large(path):
    """Four files of 64 MiB; headers from tarfile, data written straight through."""
    chunk = random.Random(256).randbytes(1 << 20)
    with open(path, 'wb') as out:
        for number in range(LARGE_FILES):
            out.write(info('large/part%d.bin' % number, LARGE_SIZE).tobuf(tarfile.USTAR_FORMAT))
            for _ in range(LARGE_SIZE // len(chunk)):
                out.write(chunk)
        out.write(bytes(10240))


def timed(command):
    """(wall seconds, CPU seconds) of one run, output and errors to /dev/null."""
    with open(os.devnull, 'wb') as null:
        start = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 0),
                                            (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                            (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('%s failed with status %d' % (' '.join(command), os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime + usage.ru_stime


def rerun_on_terminal():
    """Run this script again as the leader of a session whose controlling
    terminal is a new pseudo-terminal, so that every command it starts has
    that terminal (and is in its foreground group); its exit status."""
    master, slave = pty.openpty()
    terminal = os.ttyname(slave)

    def take_terminal():
        fd = os.open(terminal, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)

    arguments = [argument for argument in sys.argv[1:] if argument != '--terminal']
    child = subprocess.run([sys.executable, os.path.abspath(__file__), '--on-terminal', *arguments],
                           stdin=subprocess.DEVNULL, start_new_session=True, preexec_fn=take_terminal)
    os.close(master)
    os.close(slave)
    return child.returncode


def measure(commands, runs):
    """Median wall and CPU time per command; runs alternate, each round in a new order."""
    for command in commands.values():
        timed(command)   # warm the page cache and the binaries
    walls = {name: [] for name in commands}
    cpus = {name: [] for name in commands}
    names = list(commands)
    for round_number in range(runs):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            wall, cpu = timed(commands[name])
            walls[name].append(wall)
            cpus[name].append(cpu)
    return {name: (statistics.median(walls[name]), statistics.median(cpus[name])) for name in names}


def machine():
    model = 'unknown'
    try:
        with open('/proc/cpuinfo') as cpuinfo:
            for line in cpuinfo:
                if line.startswith('model name'):
                    model = line.split(':', 1)[1].strip()
                    break
    except OSError:
        pass
    return '%d CPUs (nproc), %s' % (os.cpu_count() or 0, model)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--dir', default='/dev/shm/kippa-bench', help='scratch directory for the archives')
    parser.add_argument('--runs', type=int, default=7, help='timed runs of each command (default 7)')
    parser.add_argument('--kippa', default=os.environ.get('KIPPA', DEFAULT_KIPPA), help='kippa binary')
    parser.add_argument('--tar', default='tar', help='GNU tar binary')
    parser.add_argument('--terminal', action='store_true',
                        help='run each command with a pseudo-terminal as its controlling terminal')
    parser.add_argument('--remake', action='store_true', help='make the archives again')
    parser.add_argument('--on-terminal', action='store_true', help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.terminal:
        sys.exit(rerun_on_terminal())

    kippa = os.path.abspath(options.kippa)
    if not os.access(kippa, os.X_OK):
        sys.exit('no kippa binary at %s (build it, or pass --kippa)' % kippa)
    if not shutil.which(options.tar):
        sys.exit('no %s on the path' % options.tar)
    os.makedirs(options.dir, exist_ok=True)

    archives = {'small': os.path.join(options.dir, 'small.tar'),
                'large': os.path.join(options.dir, 'large.tar')}
    makers = {'small': make_small, 'large': make_large}
    for name, path in archives.items():
        if options.remake or not os.path.exists(path):
            print('making %s ...' % path, flush=True)
            makers[name](path + '.part')
            os.replace(path + '.part', path)

    print('machine: %s' % machine())
    print('kippa: %s; runs: %d each, alternating; medians; %s' % (
        kippa, options.runs, 'on a pseudo-terminal' if options.on_terminal else 'no terminal'))
    print()
    print('%-6s %9s %-12s %10s %10s' % ('', 'MiB', 'command', 'wall ms', 'cpu ms'))
    verdicts = []
    for name, path in archives.items():
        commands = {'kippa': [kippa, 'tvf', path],
                    'tar': [options.tar, '--no-seek', '-tvf', path],
                    'cat': ['cat', path]}
        results = measure(commands, options.runs)
        size = os.path.getsize(path) / (1 << 20)
        for command, (wall, cpu) in results.items():
            print('%-6s %9.1f %-12s %10.1f %10.1f' % (name, size, command, wall * 1000, cpu * 1000))
        ratio = results['kippa'][0] / results['tar'][0]
        floor = results['kippa'][0] / results['cat'][0]
        met = ratio <= 0.5
        verdicts.append(met)
        print('%-6s kippa / tar = %.3f (goal <= 0.5: %s); kippa / cat = %.2f'
              % (name, ratio, 'met' if met else 'NOT met', floor))
        print()
    print('goal met on both archives' if all(verdicts) else 'goal NOT met on every archive')


if __name__ == '__main__':
    main()
