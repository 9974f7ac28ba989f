#!/usr/bin/python3
"""Time kippa writing into a FAT16 image against kippa's own extraction onto
a tree and against the way round it: GNU tar onto a tree, then mtools'
mcopy -s -m into an image.

Uses small.tar of list_bench.py (20,000 files of 200 bytes to 4 KiB in a
tree three levels deep; made there if missing) and times, with runs of the
commands alternating, each writing into a fresh directory on the same
tmpfs as the archive:

  image   kippa x g ::KIPPA.MAP f small.tar i disk.img s 128M
          (the image made by the run: MBR and FAT16, clusters of 2 KiB)
  tree    kippa x g MAP f small.tar              (worker threads)
  tree1   the same with KIPPA_THREADS=1
  tar     tar --no-same-owner -xf small.tar -C DIR
  mcopy   mcopy -s -m -i disk.img DIR/* ::       (into a FAT16 image that
          mkfs.fat made beforehand, of the tree that tar made)

Prints the median wall time, CPU time and peak resident size of each, and
the goals' ratios: image at most as long as tree, and at most 0.25 x tar
and mcopy together. Every image is checked with fsck.fat -n.

Usage: image_bench.py [--dir DIR] [--runs N] [--kippa PATH]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import extract_bench  # noqa: E402  (spawn, peak_rss)
import list_bench  # noqa: E402  (the archive and the machine line)

DEFAULT_KIPPA = os.path.join(HERE, '..', 'build', 'extractor', 'kippa')
IMAGE_SIZE = '128M'
MKFS_KIB = str(126 * 1024)
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK='1', TZ='UTC')


class Bench:
    def __init__(self, scratch, kippa, archive):
        self.scratch = scratch
        self.kippa = kippa
        self.archive = archive

    def fresh_dir(self, name):
        target = os.path.join(self.scratch, name)
        if os.path.lexists(target):
            shutil.rmtree(target)
        os.mkdir(target)
        return target

    def command(self, name):
        """(argv, directory to run in, output path, environment)."""
        env = dict(os.environ)
        env.pop('KIPPA_THREADS', None)
        if name == 'image':
            target = self.fresh_dir('out')
            return ([self.kippa, 'x', 'g', '::KIPPA.MAP', 'f', self.archive, 'i', 'disk.img',
                     's', IMAGE_SIZE], target, os.devnull, env)
        if name in ('tree', 'tree1'):
            target = self.fresh_dir('out')
            if name == 'tree1':
                env['KIPPA_THREADS'] = '1'
            return ([self.kippa, 'x', 'g', '../map.txt', 'f', self.archive], target, os.devnull,
                    env)
        if name == 'tar':
            target = self.fresh_dir('out')
            return (['tar', '--no-same-owner', '-xf', self.archive, '-C', target], target,
                    os.devnull, env)
        if name == 'mcopy':
            # The tree of tar, made once and kept; a fresh empty image.
            tree = os.path.join(self.scratch, 'tartree')
            if not os.path.isdir(tree):
                os.mkdir(tree)
                subprocess.run(['tar', '--no-same-owner', '-xf', self.archive, '-C', tree],
                               check=True)
            target = self.fresh_dir('out')
            image = os.path.join(target, 'disk.img')
            subprocess.run(['mkfs.fat', '-C', '-F', '16', image, MKFS_KIB], check=True,
                           stdout=subprocess.DEVNULL)
            return (['sh', '-c', 'exec mcopy -s -m -i "$0" "$1"/* ::', image, tree], target,
                    os.devnull, MTOOLS_ENV)
        raise ValueError(name)

    def check(self, name):
        if name not in ('image', 'mcopy'):
            return
        image = os.path.join(self.scratch, 'out', 'disk.img')
        if name == 'image':
            # fsck.fat reads the partition, 63 sectors in.
            part = os.path.join(self.scratch, 'part.img')
            subprocess.run(['dd', 'if=' + image, 'of=' + part, 'bs=512', 'skip=63',
                            'status=none'], check=True)
            image = part
        result = subprocess.run(['fsck.fat', '-n', image], capture_output=True)
        if result.returncode != 0:
            sys.exit('%s: fsck.fat -n: %s' % (name, result.stdout.decode()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--dir', help='scratch directory (default: a new one on /dev/shm)')
    parser.add_argument('--runs', type=int, default=9)
    parser.add_argument('--kippa', default=DEFAULT_KIPPA)
    args = parser.parse_args()
    for tool in ('tar', 'mcopy', 'mkfs.fat', 'fsck.fat', '/usr/bin/time'):
        if shutil.which(tool) is None:
            sys.exit('%s is missing' % tool)
    scratch = args.dir or tempfile.mkdtemp(prefix='image_bench.', dir='/dev/shm')
    archive = os.path.join(scratch, 'small.tar')
    if not os.path.exists(archive):
        list_bench.make_small(archive)
    bench = Bench(scratch, os.path.abspath(args.kippa), archive)
    names = ['image', 'tree', 'tree1', 'tar', 'mcopy']
    walls = {name: [] for name in names}
    cpus = {name: [] for name in names}
    for _ in range(args.runs):
        for name in names:
            wall, cpu = extract_bench.spawn(*bench.command(name))
            bench.check(name)
            walls[name].append(wall)
            cpus[name].append(cpu)
    rss = {name: extract_bench.peak_rss(*bench.command(name)) for name in names}
    print(list_bench.machine())
    print('20,000 small files, median of %d runs' % args.runs)
    print('%-6s %9s %9s %12s' % ('', 'wall s', 'CPU s', 'peak RSS KiB'))
    median = {name: statistics.median(walls[name]) for name in names}
    for name in names:
        print('%-6s %9.3f %9.3f %12d' % (name, median[name], statistics.median(cpus[name]),
                                         rss[name]))
    way_round = median['tar'] + median['mcopy']
    print('image / tree          %.2f (goal <= 1)' % (median['image'] / median['tree']))
    print('image / (tar + mcopy) %.2f (goal <= 0.25)' % (median['image'] / way_round))
    if args.dir is None:
        shutil.rmtree(scratch)


if __name__ == '__main__':
    main()
