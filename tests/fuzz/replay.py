"""Runs a fuzz target once over every input kept in a regressions
directory: each one crashed the target before the fault it showed was
fixed. Usage: replay.py <fuzz target binary> <directory> [libFuzzer option]..."""

import os
import subprocess
import sys


def main():
    target, directory, options = sys.argv[1], sys.argv[2], sys.argv[3:]
    inputs = sorted(os.path.join(directory, name) for name in os.listdir(directory)
                    if not name.startswith('.')) if os.path.isdir(directory) else []
    if not inputs:
        print('no regression inputs in %s' % directory)
        return 0
    # libFuzzer runs each file named on its command line once.
    result = subprocess.run([target, *options, *inputs])
    return result.returncode


if __name__ == '__main__':
    sys.exit(main())
