"""End-to-end tests of the bash completion of kippa and novik.

The completion functions run in a bash that sources the scripts from the
source tree, with COMP_WORDS set as bash sets them for a line typed up to
the cursor; the built programs are on PATH as `kippa` and `novik` (kippa's
letters come from `kippa --help`, member names from `kippa tf`).
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import tarblocks
from kippa_helpers import KIPPA, TIMEOUT

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..')
NOVIK = os.environ.get('NOVIK') or os.path.join(ROOT, 'build', 'viewer', 'novik')
SCRIPTS = [os.path.join(ROOT, 'extractor', 'kippa.bash-completion'),
           os.path.join(ROOT, 'viewer', 'novik.bash-completion')]

COMPLETE = r'''
for script in "$@"; do source "$script"; done
read -ra COMP_WORDS <<<"$LINE"
[[ $LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"_${COMP_WORDS[0]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


@unittest.skipUnless(shutil.which('bash'), 'bash is not installed')
class CompletionTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix='kippa-completion-')
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.bin = os.path.join(self.dir, 'bin')
        os.mkdir(self.bin)
        os.symlink(os.path.abspath(KIPPA), os.path.join(self.bin, 'kippa'))
        os.symlink(os.path.abspath(NOVIK), os.path.join(self.bin, 'novik'))
        self.work = os.path.join(self.dir, 'work')
        for name in ('tree', 'sub dir'):
            os.makedirs(os.path.join(self.work, name))
        for name in ('a.map', 'notes.txt', 'b.tar.gz', 'disk.img'):
            open(os.path.join(self.work, name), 'wb').close()
        with open(os.path.join(self.work, 'a.tar'), 'wb') as f:
            f.write(tarblocks.archive(tarblocks.member(b'src/main.c', b'int main;\n'),
                                      tarblocks.member(b'src/util.c', b'x'),
                                      tarblocks.member(b'README', b'read me\n')))

    def complete(self, line):
        env = dict(os.environ, LINE=line, PATH=self.bin + os.pathsep + os.environ['PATH'])
        result = subprocess.run(['bash', '--norc', '-c', COMPLETE, 'bash', *SCRIPTS], cwd=self.work,
                                env=env, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        return sorted(filter(None, result.stdout.decode().split('\n')))

    def test_words_by_the_letter_that_takes_them(self):
        cases = [
            # f: archives (and directories, and - for standard input).
            ('kippa x g a.map f ', ['-', 'a.tar', 'b.tar.gz', 'sub dir', 'tree']),
            ('kippa xvf ', ['-', 'a.tar', 'b.tar.gz', 'sub dir', 'tree']),
            # g: maps; C: directories; i: images.
            ('kippa xf a.tar g ', ['a.map', 'sub dir', 'tree']),
            ('kippa x g a.map f a.tar C ', ['sub dir', 'tree']),
            ('kippa x g a.map f a.tar i d', ['disk.img']),
            # p: the member names of the archive named by f, wherever f stands.
            ('kippa x g a.map f a.tar p src/', ['src/main.c', 'src/util.c']),
            ('kippa tp R', []),
            ('kippa tf a.tar p R', ['README']),
            ('kippa --v', ['--version']),
            ('kippa ', ['t', 'tv', 'x', 'xv']),
            # A word taken by a letter is no group: its letters take nothing.
            ('kippa t f pg p ', []),
            ('novik ', ['a.map', 'sub dir', 'tree']),
            ('novik a.map ', ['sub dir', 'tree']),
            ('novik a.map tree kipp', ['kippa']),
            ('novik --h', ['--help']),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), want)

    def test_installed_with_the_programs(self):
        build = os.path.dirname(os.path.dirname(os.path.abspath(KIPPA)))
        if not os.path.exists(os.path.join(build, 'cmake_install.cmake')):
            self.skipTest('kippa is not in a build directory')
        prefix = os.path.join(self.dir, 'prefix')
        subprocess.run(['cmake', '--install', build, '--prefix', prefix], check=True,
                       capture_output=True, timeout=TIMEOUT)
        completions = os.path.join(prefix, 'share', 'bash-completion', 'completions')
        self.assertEqual(sorted(os.listdir(completions)), ['kippa', 'novik'])
        for name, script in zip(('kippa', 'novik'), SCRIPTS):
            with open(os.path.join(completions, name), 'rb') as got, open(script, 'rb') as want:
                self.assertEqual(got.read(), want.read())


if __name__ == '__main__':
    unittest.main()
