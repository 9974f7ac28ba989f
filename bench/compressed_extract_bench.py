#!/usr/bin/python3
"""Time kippa's extraction of compressed archives against GNU tar's and
bsdtar's, and against the floor.

Makes, in a scratch directory on tmpfs (kept between runs, remade with
--remake), the system's C headers as a tar archive (`tar cf - -C /usr
include`) and these compressed forms of it:

  include.tar.gz       gzip -6
  include.tar.zst      zstd -3
  include.tar.xz       xz -6 -T1 (one block)
  include.mt.tar.xz    xz -6 -T0 (blocks of three times the dictionary)
  include.b4.tar.xz    xz -6 -T0 --block-size=4MiB
  include.tar.bz2      bzip2 -9 (one stream)

and times, on each, with runs of the commands alternating (each round in
a new order), every run extracting into a fresh empty directory on the
same tmpfs, output and errors to /dev/null:

  kippa     kippa x g MAP f ARCHIVE (decoding on threads of its own)
  kippa1    the same with KIPPA_THREADS=1 (one thread does all)
  base      with --baseline, an earlier kippa in the same rounds
  tar       GNU tar -xf with the compression's tool (-I 'xz -T0' for xz)
  bsdtar    bsdtar -xf
  decoder   the decoder alone, into /dev/null: igzip (ISA-L, which kippa
            decodes gzip with), zstd -d, xz -T0 -d, bzip2 -d
  plain     kippa x of include.tar, the tree without decoding
  loaded    the decoder alone again, while as many processors as kippa has
            workers spin (every processor only, and only the decoders of
            one thread: gz, zst, one-block xz, bz2): a processor decodes
            slower while the others are busy, as they are while kippa's
            workers make the files beside its decoding thread

The floor is the larger of `decoder` and `plain`, the loaded floor the
larger of `loaded` and `plain`. Prints the median wall time of each, and
kippa's ratios to the floors and to the faster peer. Then the same with
`taskset -c 0,1` on every command (two processors).

The goals: .tar.gz, .tar.zst and one-block .tar.xz at most 1.10 x the
floor; multi-block .tar.xz at most 0.8 x `tar -I 'xz -T0'` and 1.3 x the
floor; .tar.bz2 at most 0.3 x the faster peer on every processor; on two
processors, kippa no slower than the baseline (today's kippa).

Usage: compressed_extract_bench.py [--dir DIR] [--runs N] [--kippa PATH]
                                   [--baseline PATH] [--remake]
                                   [--no-two-cores] [--only FORM,...]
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
from list_bench import machine  # noqa: E402

DEFAULT_KIPPA = os.path.join(HERE, '..', 'build', 'extractor', 'kippa')

# form: (file name, how it is made from include.tar, the decoder alone,
# GNU tar's option for it)
FORMS = {
    'gz': ('include.tar.gz', ['gzip', '-6', '-c'], ['igzip', '-d', '-c'], ['-z']),
    'zst': ('include.tar.zst', ['zstd', '-3', '-q', '-c'], ['zstd', '-dc'], ['--zstd']),
    'xz1': ('include.tar.xz', ['xz', '-6', '-T1', '-c'], ['xz', '-T0', '-dc'], ['-I', 'xz -T0']),
    'xzmt': ('include.mt.tar.xz', ['xz', '-6', '-T0', '-c'], ['xz', '-T0', '-dc'],
             ['-I', 'xz -T0']),
    'xz4m': ('include.b4.tar.xz', ['xz', '-6', '-T0', '--block-size=4MiB', '-c'],
             ['xz', '-T0', '-dc'], ['-I', 'xz -T0']),
    'bz2': ('include.tar.bz2', ['bzip2', '-9', '-c'], ['bzip2', '-dc'], ['-j']),
}


# The forms whose decoder alone runs on one thread, whose floor beside busy
# processors is worth timing.
ONE_THREAD_DECODERS = ('gz', 'zst', 'xz1', 'bz2')


def make_archives(directory, remake, forms):
    os.makedirs(directory, exist_ok=True)
    tar_path = os.path.join(directory, 'include.tar')
    if remake or not os.path.exists(tar_path):
        print('making %s ...' % tar_path, flush=True)
        with open(tar_path + '.part', 'wb') as out:
            subprocess.run(['tar', 'cf', '-', '-C', '/usr', 'include'], stdout=out, check=True)
        os.replace(tar_path + '.part', tar_path)
    for form in forms:
        name, make, _, _ = FORMS[form]
        path = os.path.join(directory, name)
        if remake or not os.path.exists(path):
            print('making %s ...' % path, flush=True)
            with open(tar_path, 'rb') as source, open(path + '.part', 'wb') as out:
                subprocess.run(make, stdin=source, stdout=out, check=True)
            os.replace(path + '.part', path)
    return tar_path


def spawn(argv, cwd, stdin_path, stdout_path, env):
    """Wall seconds of one run in `cwd`. kippa ends with 2 where it warned
    of names it mapped (the headers hold some), which is no failure here."""
    with open(stdin_path, 'rb') as source, open(stdout_path, 'wb') as out, \
            open(os.devnull, 'wb') as null:
        start = time.perf_counter()
        result = subprocess.run(argv, cwd=cwd, stdin=source, stdout=out, stderr=null, env=env)
        wall = time.perf_counter() - start
    if result.returncode not in (0, 2):
        sys.exit('%s failed with status %d' % (' '.join(argv), result.returncode))
    return wall


class Bench:
    def __init__(self, scratch, kippa, baseline, tar_path, cpus):
        self.scratch = scratch
        self.kippa = kippa
        self.baseline = baseline
        self.tar_path = tar_path
        self.map = os.path.join(scratch, 'map.txt')
        self.cpus = cpus

    def fresh_dir(self):
        target = os.path.join(self.scratch, 'out')
        if os.path.lexists(target):
            shutil.rmtree(target)
        os.mkdir(target)
        return target

    def run(self, name, form):
        archive_name, _, decoder, tar_option = FORMS[form]
        archive = os.path.join(self.scratch, archive_name)
        target = self.fresh_dir()
        env = dict(os.environ)
        env.pop('KIPPA_THREADS', None)
        stdin_path, stdout_path = os.devnull, os.devnull
        if name in ('kippa', 'kippa1', 'base', 'plain'):
            binary = self.baseline if name == 'base' else self.kippa
            argv = [binary, 'x', 'g', self.map, 'f', self.tar_path if name == 'plain' else archive]
            if name == 'kippa1':
                env['KIPPA_THREADS'] = '1'
        elif name == 'tar':
            argv = ['tar', '--no-same-owner', *tar_option, '-xf', archive, '-C', target]
        elif name == 'bsdtar':
            argv = ['bsdtar', '--no-same-owner', '-xf', archive, '-C', target]
        elif name in ('decoder', 'loaded'):
            argv = decoder
            stdin_path = archive
        else:
            raise ValueError(name)
        if self.cpus:
            argv = ['taskset', '-c', self.cpus] + argv
        if name != 'loaded':
            return spawn(argv, target, stdin_path, stdout_path, env)
        spinners = [subprocess.Popen(['sh', '-c', 'while :; do :; done'])
                    for _ in range(busy_processors())]
        try:
            time.sleep(0.1)
            return spawn(argv, target, stdin_path, stdout_path, env)
        finally:
            for spinner in spinners:
                spinner.kill()
                spinner.wait()


def busy_processors():
    """kippa's workers on this machine: one fewer than the processors, at
    most 12."""
    return min(len(os.sched_getaffinity(0)) - 1, 12)


def measure(bench, form, names, runs):
    for name in names:
        bench.run(name, form)   # warm the page cache and the binaries
    walls = {name: [] for name in names}
    for round_number in range(runs):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            walls[name].append(bench.run(name, form))
    return {name: statistics.median(walls[name]) for name in names}


def report(title, bench, forms, runs, baseline):
    print('\n## %s\n' % title)
    loaded = bench.cpus is None
    names = ['kippa', 'kippa1'] + (['base'] if baseline else []) + \
        ['tar', 'bsdtar', 'decoder', 'plain'] + (['loaded'] if loaded else [])
    header = '| form | ' + ' | '.join(names) + ' | kippa / floor |'
    if loaded:
        header += ' kippa / loaded floor |'
    header += ' kippa / faster peer |'
    if baseline:
        header += ' kippa / base |'
    print(header)
    print('|' + ' --- |' * (header.count('|') - 1))
    for form in forms:
        timed = [n for n in names if n != 'loaded' or form in ONE_THREAD_DECODERS]
        medians = measure(bench, form, timed, runs)
        floor = max(medians['decoder'], medians['plain'])
        peer = min(medians['tar'], medians['bsdtar'])
        row = '| %s | ' % form + ' | '.join(
            '%.0f ms' % (medians[n] * 1000) if n in medians else '-' for n in names)
        row += ' | %.2f |' % (medians['kippa'] / floor)
        if loaded and 'loaded' in medians:
            row += ' %.2f |' % (medians['kippa'] / max(medians['loaded'], medians['plain']))
        elif loaded:
            row += ' - |'
        row += ' %.2f |' % (medians['kippa'] / peer)
        if baseline:
            row += ' %.2f |' % (medians['kippa'] / medians['base'])
        print(row, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--dir', default='/dev/shm/kippa-bench-compressed',
                        help='scratch directory for the archives (on tmpfs)')
    parser.add_argument('--runs', type=int, default=7, help='timed runs of each command (default 7)')
    parser.add_argument('--kippa', default=os.environ.get('KIPPA', DEFAULT_KIPPA), help='kippa binary')
    parser.add_argument('--baseline', help='an earlier kippa binary, timed in the same rounds')
    parser.add_argument('--remake', action='store_true', help='make the archives again')
    parser.add_argument('--no-two-cores', action='store_true', help='skip the two-processor runs')
    parser.add_argument('--only', help='the forms to time, by their names, comma-separated')
    options = parser.parse_args()
    forms = options.only.split(',') if options.only else list(FORMS)
    kippa = os.path.abspath(options.kippa)
    baseline = os.path.abspath(options.baseline) if options.baseline else None
    tar_path = make_archives(options.dir, options.remake, forms)
    print('# Compressed extraction: %s, medians of %d alternating runs' % (machine(), options.runs))
    print('load average at the start: %s' % ' '.join(open('/proc/loadavg').read().split()[:3]))
    report('every processor', Bench(options.dir, kippa, baseline, tar_path, None), forms,
           options.runs, baseline)
    if not options.no_two_cores:
        report('two processors (taskset -c 0,1)',
               Bench(options.dir, kippa, baseline, tar_path, '0,1'), forms, options.runs, baseline)
    print('load average at the end: %s' % ' '.join(open('/proc/loadavg').read().split()[:3]))


if __name__ == '__main__':
    main()
