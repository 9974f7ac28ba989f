#!/usr/bin/python3
"""Make examples/sample.tar, the small archive that `make run` lists.

The archive is the same byte for byte on every run and every machine: its
members, contents, times, owners and modes are all fixed here, and nothing
is read from the disk. Its names show how the extractor stores them on DOS:
a long name, a plus sign, a space, a dot file, upper case, several full
stops, and a symbolic link.

Usage: make_sample.py [OUTPUT]   (default: sample.tar beside this script)
"""

import io
import os
import sys
import tarfile

# 1993-01-05 13:45:10 UTC, then a few later times so the listing varies.
BASE_TIME = 726241510
DAY = 86400

UID, GID = 100, 10
UNAME, GNAME = 'user', 'staff'


def lines(count, width):
    """`count` numbered lines of `width` characters, line feed included."""
    text = []
    for number in range(1, count + 1):
        line = 'line %05d of the sample archive ' % number
        line += '-' * (width - 1 - len(line))
        text.append(line + '\n')
    return ''.join(text).encode('ascii')


MAIN_C = b'''#include <stdio.h>

/* Prints its arguments, one to a line. */
int main(int argc, char **argv)
{
    int i;

    for (i = 1; i < argc; i++)
        printf("%d: %s\\n", i, argv[i]);
    return 0;
}
'''
MAIN_C += b'/' + b'*' * (600 - len(MAIN_C) - 3) + b'/\n'  # pad to 600 bytes, just over one block

MAKEFILE = b'main: main.c\n\tcc -o main main.c\n'

# (name, kind, content or link target, mode, days after BASE_TIME)
MEMBERS = [
    ('sample/', 'dir', None, 0o755, 0),
    ('sample/README', 'file', b'A small archive to try the extractor on.\n', 0o644, 0),
    ('sample/.profile', 'file', b'PATH=C:\\DOS\n', 0o600, 1),
    ('sample/empty.log', 'file', b'', 0o644, 1),
    ('sample/docs/', 'dir', None, 0o755, 2),
    ('sample/docs/readme.txt', 'file', b'read me\n', 0o644, 2),
    ('sample/docs/my notes.txt', 'file', b'notes with a space in the name\n', 0o644, 3),
    ('sample/docs/report+1.txt', 'file', b'first report\n', 0o640, 3),
    ('sample/docs/a.b.c.d', 'file', b'four parts\n', 0o644, 4),
    ('sample/src/', 'dir', None, 0o750, 5),
    ('sample/src/main.c', 'file', MAIN_C, 0o644, 5),
    ('sample/src/Makefile', 'file', MAKEFILE, 0o664, 6),
    ('sample/src/build.sh', 'file', b'#!/bin/sh\nmake main\n', 0o755, 6),
    ('sample/data/', 'dir', None, 0o755, 7),
    ('sample/data/A_very_long_component_name_with_many_characters.text', 'file',
     lines(640, 64), 0o644, 7),
    ('sample/lib/', 'dir', None, 0o755, 8),
    ('sample/lib/libx.so.1', 'file', b'\x7fELF not really a library\n', 0o755, 8),
    ('sample/lib/libx.so', 'link', 'libx.so.1', 0o777, 8),
]


def make_archive():
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode='w', format=tarfile.USTAR_FORMAT) as archive:
        for name, kind, content, mode, days in MEMBERS:
            info = tarfile.TarInfo(name)
            info.mode = mode
            info.uid, info.gid = UID, GID
            info.uname, info.gname = UNAME, GNAME
            info.mtime = BASE_TIME + days * DAY
            if kind == 'dir':
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            elif kind == 'link':
                info.type = tarfile.SYMTYPE
                info.linkname = content
                archive.addfile(info)
            else:
                info.size = len(content)
                archive.addfile(info, io.BytesIO(content))
    return buffer.getvalue()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'sample.tar')
    data = make_archive()
    with open(output, 'wb') as out:
        out.write(data)
    print('%s: %d bytes, %d members' % (output, len(data), len(MEMBERS)))


if __name__ == '__main__':
    main()
