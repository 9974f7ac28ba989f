#!/usr/bin/python3
"""The way back over archives nobody here wrote: each ARCHIVE is extracted
by kippa x, written back by kippa c with and without the original (o), and
the results are read by Python's tarfile, GNU tar and bsdtar:

  - with o: every member as the original has it (name, type, mode, owner
    ids and names, size, bytes, link target; the time to the two-second
    step), the same long listings from GNU tar and bsdtar, and GNU tar's
    --compare against the original's extraction finds nothing;
  - without o: the same names and bytes (a link as the text file of its
    target).

Not run by ctest (it needs downloads): fetch some first, for example

  apt-get source --download-only hello        (with a deb-src entry)
  apt-get download coreutils && ar x coreutils_*.deb   (data.tar.xz)
  npm pack express

Usage: way_back_real.py [--kippa PATH] ARCHIVE...
"""

import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KIPPA = os.path.join(HERE, "..", "..", "build", "extractor", "kippa")


def rows(path, with_headers):
    table = []
    with tarfile.open(path) as archive:
        for info in archive:
            data = archive.extractfile(info).read() if info.isreg() else None
            if with_headers:
                table.append((info.name, info.type, info.mode, info.uid, info.gid, info.uname,
                              info.gname, info.size if info.isreg() else 0, data,
                              info.linkname, int(info.mtime) // 2))
            else:
                if data is None and (info.issym() or info.islnk()):
                    data = info.linkname.encode("utf-8", "surrogateescape")
                table.append((info.name.rstrip("/"), data))
    return table


def listing(tool, path):
    return subprocess.run([tool, "tvf", path], capture_output=True, check=True).stdout


def check(kippa, archive):
    problems = []
    top = tempfile.mkdtemp(prefix="way-back-")
    try:
        dos = os.path.join(top, "dos")
        os.mkdir(dos)
        the_map = os.path.join(top, "map.txt")
        run = subprocess.run([kippa, "x", "g", the_map, "f", archive], cwd=dos,
                             capture_output=True)
        if run.returncode != 0:
            return ["kippa x: status %d: %r" % (run.returncode, run.stderr[-300:])]
        for old in (True, False):
            new = os.path.join(top, "new-%s.tar" % ("o" if old else "plain"))
            args = [kippa, "c", "g", the_map, "f", new] + (["o", archive] if old else [])
            run = subprocess.run(args, cwd=dos, capture_output=True)
            last = run.stderr.rstrip(b"\n").rsplit(b"\n", 1)[-1].decode()
            print("  kippa c%s: status %d, %s" % (" o" if old else "", run.returncode, last))
            if run.returncode != 0:
                problems.append("kippa c: %r" % run.stderr[-500:])
                continue
            if rows(new, old) != rows(archive, old):
                problems.append("tarfile reads another archive (%s)" % ("o" if old else "plain"))
            if not old:
                continue
            for tool in ("tar", "bsdtar"):
                if shutil.which(tool) and listing(tool, new) != listing(tool, archive):
                    # GNU tar's listing shows the time to the second; kippa
                    # restores the DOS time, to two seconds.
                    problems.append("%s tvf lists another archive" % tool)
            source = os.path.join(top, "source")
            os.mkdir(source)
            subprocess.run(["tar", "xf", archive], cwd=source, check=True)
            compare = subprocess.run(["tar", "--compare", "-f", new], cwd=source,
                                     capture_output=True)
            if compare.returncode != 0:
                problems.append("tar --compare: %r" % (compare.stdout + compare.stderr)[:500])
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kippa", default=os.environ.get("KIPPA", DEFAULT_KIPPA))
    parser.add_argument("archives", nargs="+")
    options = parser.parse_args()
    failed = 0
    for archive in options.archives:
        print(archive)
        problems = check(os.path.abspath(options.kippa), os.path.abspath(archive))
        for problem in problems:
            print("  PROBLEM: " + problem)
        print("  " + ("ok" if not problems else "%d problem(s)" % len(problems)))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
