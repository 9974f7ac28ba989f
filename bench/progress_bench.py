#!/usr/bin/python3
"""What kippa's progress line costs a run.

The progress line is shown where standard error is kippa's terminal (and
kippa is in its foreground): a thread redraws it every 250 ms, and every
write to the standard streams then takes the terminal's lock. This script
makes, in a scratch directory on tmpfs where it can, an archive of 20,000
members of 200 bytes to 4 KiB (small.tar, as list_bench.py does), and times
with the runs alternating, each in a new session whose controlling terminal
is a fresh pseudo-terminal:

  kippa tvf small.tar        output to /dev/null
  kippa x g m.map f small.tar   into an emptied directory

once with standard error on the terminal (the progress line shown; the runs
last under a second, so it is drawn only where a run does) and once with
standard error to /dev/null (no progress line, no lock), and prints the
medians and their ratio. The runs last under a second, so the line is
never drawn: what they measure is the thread and the lock, which every run
on a terminal has; a drawing is one write to the terminal every 250 ms.

Usage: progress_bench.py [--runs N] [--kippa PATH] [--dir DIR]
"""

import argparse
import fcntl
import os
import pty
import random
import shutil
import statistics
import subprocess
import tarfile
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_archive(path):
    rng = random.Random(20)
    with tarfile.open(path, 'w', format=tarfile.USTAR_FORMAT) as tar:
        for n in range(20000):
            data = rng.randbytes(rng.randint(200, 4096))
            info = tarfile.TarInfo('d%02d/e%02d/f%05d.c' % (n % 37, n % 11, n))
            info.size = len(data)
            info.mtime = 726241510
            tar.addfile(info, __import__('io').BytesIO(data))


def on_terminal(name):
    def take():
        fd = os.open(name, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)
    return take


def timed(args, cwd, terminal_stderr):
    master, slave = pty.openpty()
    try:
        stderr = slave if terminal_stderr else subprocess.DEVNULL
        start = time.perf_counter()
        process = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr,
                                   start_new_session=True, preexec_fn=on_terminal(os.ttyname(slave)))
        os.close(slave)
        slave = -1
        while True:    # keep the terminal drained
            try:
                if not os.read(master, 65536):
                    break
            except OSError:
                break
        process.wait()
        return time.perf_counter() - start
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=15)
    parser.add_argument('--kippa', default=os.path.join(HERE, '..', 'build', 'extractor', 'kippa'))
    parser.add_argument('--dir', default='/dev/shm' if os.path.isdir('/dev/shm') else None)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix='kippa-progress-bench-', dir=options.dir)
    try:
        archive = os.path.join(scratch, 'small.tar')
        make_archive(archive)
        tree = os.path.join(scratch, 'tree')
        commands = {
            'tvf': lambda: [options.kippa, 'tvf', archive],
            'x': lambda: [options.kippa, 'x', 'g', os.path.join(scratch, 'm.map'), 'f', archive],
        }
        for name, command in commands.items():
            times = {True: [], False: []}
            for _ in range(options.runs):
                for shown in (True, False):
                    shutil.rmtree(tree, ignore_errors=True)
                    os.mkdir(tree)
                    times[shown].append(timed(command(), tree, shown))
            with_line = statistics.median(times[True]) * 1000
            without = statistics.median(times[False]) * 1000
            print('%-4s stderr on the terminal %7.1f ms   stderr to /dev/null %7.1f ms   '
                  'ratio %.3f  (medians of %d)' % (name, with_line, without, with_line / without,
                                                   options.runs))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    main()
