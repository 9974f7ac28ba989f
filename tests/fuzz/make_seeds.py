"""Builds the seed corpora of the fuzz targets from the test fixtures.

    python3 tests/fuzz/make_seeds.py <output directory>

makes <output>/fuzz_header, <output>/fuzz_extract, <output>/fuzz_parallel,
<output>/fuzz_map_index and <output>/fuzz_decompress:
the header blocks and whole archives of examples/sample.tar, of archives
written by tarfile in its three formats (long names and pax records
included), of hostile archives built with tests/e2e/tarblocks.py, the
map files that these archives give (written here by the same rules as the
extractor, so that no built program is needed), the sample compressed
in each compression, and gzipped archives whose many members land on few
files (one name 60,000 times, 500 names appended 80 times, 100,000 names of
one mapped name).
"""

import bz2
import gzip
import io
import lzma
import os
import shutil
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))

import tarblocks  # noqa: E402
from kippa_helpers import mapped_path as plain_mapped_path  # noqa: E402


def mapped_path(name):
    """The mapped path that the extractor writes for a plain member name,
    with ".\\" for a name with no component left."""
    if not [p for p in name.replace(b'\\', b'/').split(b'/') if p]:
        return b'.\\'
    return plain_mapped_path(name)


def tarfile_archive(fmt):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode='w', format=fmt) as tar:
        def add(name, data=b'', kind=tarfile.REGTYPE, link=''):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.size = len(data) if kind == tarfile.REGTYPE else 0
            info.linkname = link
            info.mtime = 726241510
            tar.addfile(info, io.BytesIO(data) if data else None)
        add('docs/', kind=tarfile.DIRTYPE)
        add('docs/readme.txt', b'read me\n')
        add('a/b/c/' + 'long-component/' * 8 + 'name.txt', b'x' * 700)
        add('lnk', kind=tarfile.SYMTYPE, link='docs/readme.txt')
        add('hard', kind=tarfile.LNKTYPE, link='docs/readme.txt')
        add('big.bin', bytes(range(256)) * 130)
        add('my notes.txt', b'spaces')
    return buffer.getvalue()


def hostile_archives():
    h, m, archive = tarblocks.header, tarblocks.member, tarblocks.archive
    names = [b'/etc/x', b'//x', b'c:/a/b', b'C:../x', b':x', b'ab:/x', b'a/b:c',
             b'../x', b'a/../../x', b'a/..', b'..\\x', b'a\\..\\b', b'a/b\\..\\c',
             b'\\', b'/\\', b'...', b'[]', b'a/./b', b'x' * 100]
    yield 'traversal', archive(*(m(n, n) for n in names))
    yield 'file_then_directory', archive(m(b'a', b'file'), h(name=b'a/', typeflag=b'5'),
                                         m(b'a/b', b'x'))
    yield 'directory_then_file', archive(h(name=b'a/', typeflag=b'5'), m(b'a', b'file'))
    yield 'ff_header', archive(b'\xff' * 512)
    yield 'negative_size', archive(h(name=b'neg', size=b'37777777777'), m(b'next', b'n'))
    yield 'near_2_31', h(name=b'huge', size=b'17777777777') + bytes(2048)
    yield 'link_with_size', archive(h(name=b'l', linkname=b't', size=b'1000'), m(b'after', b'a'))
    yield 'directory_with_data', archive(h(name=b'd/', typeflag=b'5', size=700), bytes(1024),
                                         m(b'f', b'f'))
    yield 'cut_inside_data', m(b'cut', b'c' * 2000)[:1100]
    yield 'no_end_block', m(b'only', b'o')
    yield 'gnu_long_name', archive(
        h(name=b'././@LongLink', typeflag=b'L', size=120),
        tarblocks.pad(b'd/' * 59 + b'f\0'), m(b'd/' * 49 + b'f', b'long'))
    yield 'pax', archive(
        h(name=b'PaxHeaders/x', typeflag=b'x', size=30),
        tarblocks.pad(b'30 path=../../pax-escape.txt\n'), m(b'x', b'pax'))


def landing_archives():
    """The archives whose members land on few files, gzipped as kippa reads
    them: one name 60,000 times, 500 names appended 80 times each (as
    repeated tar -r makes one), and 100,000 names that all map to one
    name. Each member's landing is checked against those before it."""
    def gzipped(names):
        return gzip.compress(tarblocks.archive(
            *(tarblocks.header(name=name, mtime=726241510) for name in names)), 9)
    yield 'one_name_60000_times.tar.gz', gzipped([b'a/one name.txt'] * 60000)
    yield 'appended_500_names_80_times.tar.gz', gzipped(
        [b'src/file%03d.c' % (i % 500) for i in range(40000)])
    # "document" and four characters of one sum: document.XXX, one checksum.
    letters = [c for c in range(0x30, 0x7B) if c not in b'*+=|\\[]:;"\'<>,./?']
    names = []
    for a in letters:
        for b in letters:
            for c in letters:
                d = 4 * 0x55 - a - b - c
                if d in letters and len(names) < 100000:
                    names.append(b'document' + bytes((a, b, c, d)))
    yield 'one_landing_100000_names.tar.gz', gzipped(names)


def blocks(data):
    for offset in range(0, len(data) - 511, 512):
        block = data[offset:offset + 512]
        if block[0] != 0:
            yield block


def map_for(members):
    return b''.join(name + b' ' + mapped_path(name) + b'\r\n' for name in members)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make_seeds.py <output directory>')
    out = sys.argv[1]
    archives = {}
    with open(os.path.join(ROOT, 'examples', 'sample.tar'), 'rb') as f:
        archives['sample'] = f.read()
    for label, fmt in (('ustar', tarfile.USTAR_FORMAT), ('gnu', tarfile.GNU_FORMAT),
                       ('pax', tarfile.PAX_FORMAT)):
        archives['tarfile_' + label] = tarfile_archive(fmt)
    archives.update(hostile_archives())

    corpora = {name: os.path.join(out, name)
               for name in ('fuzz_header', 'fuzz_extract', 'fuzz_parallel', 'fuzz_map_index',
                            'fuzz_decompress', 'fuzz_fat_image')}
    for directory in corpora.values():
        os.makedirs(directory, exist_ok=True)

    def write(corpus, label, data):
        with open(os.path.join(corpora[corpus], label), 'wb') as f:
            f.write(data)

    for label, data in landing_archives():
        write('fuzz_extract', label, data)
        write('fuzz_parallel', label, data)

    seen_blocks = set()
    for label, data in archives.items():
        write('fuzz_extract', label, data)
        write('fuzz_parallel', label, data)
        for number, block in enumerate(blocks(data)):
            if block not in seen_blocks:
                seen_blocks.add(block)
                write('fuzz_header', '%s_%d' % (label, number), block)
        if label.startswith(('sample', 'tarfile')):
            with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                names = [(m.name + ('/' if m.isdir() else '')).encode() for m in tar]
            write('fuzz_map_index', label, map_for(names))

    # fuzz_decompress: a byte that chooses the compression (0: detected)
    # and the reader's pieces, then the stream, of each compression whose
    # library or tool is here.
    sample = archives['sample']
    streams = {'gzip': gzip.compress(sample), 'bzip2': bz2.compress(sample),
               'xz': lzma.compress(sample), 'lzma': lzma.compress(sample, format=lzma.FORMAT_ALONE),
               'xz_two_padded': lzma.compress(sample[:5000]) + bytes(4) + lzma.compress(sample[5000:])}
    for tool, label in (('zstd', 'zstd'), ('lz4', 'lz4')):
        if shutil.which(tool):
            streams[label] = subprocess.run([tool, '-q', '-c'], input=sample, capture_output=True,
                                            check=True).stdout
    for label, stream in streams.items():
        for choice in (0, 0x28, 0xF0):
            write('fuzz_decompress', '%s_%02x' % (label, choice), bytes([choice]) + stream)

    write('fuzz_map_index', 'directories_only', b'a/ a.061\\\r\nb\\ b.062\\\r\n')
    write('fuzz_map_index', 'spaces', b'my notes.txt my notes.4BD\r\nabcdefgh ij abcdefgh.417\r\n')
    write('fuzz_map_index', 'spaces_in_directories',
          b'my dir/a b my dir.245\\a b.0E3\r\nc:/my docs/a b c:\\my docs.2AF\\a b.0E3\n'
          b'x y x y.111\nmy dir/ my dir.245\\\n./x y .\\x y.111\n')
    write('fuzz_map_index', 'long_words', b'n' * 300 + b' ' + b'p' * 100 + b'\r\nz z.07A\r\n')
    write('fuzz_map_index', 'ctrl_z', b'a a.061\r\n\x1ab b.062\r\n')
    write('fuzz_map_index', 'nul_and_odd', b'a\0b a.061\0\r\nlast')
    write('fuzz_map_index', 'many', b''.join(b'f%d f.%03X\r\n' % (i, i) for i in range(300)))

    # fuzz_fat_image: the first 8 KiB of 160K floppies that mkfs.fat made
    # and mtools filled (the boot sector, the FATs, the root and the first
    # clusters); the empty input is the target's own empty floppy.
    write('fuzz_fat_image', 'empty', b'')
    if shutil.which('mkfs.fat') and shutil.which('mcopy'):
        import tempfile
        with tempfile.TemporaryDirectory() as temp:
            image = os.path.join(temp, 'f.img')
            subprocess.run(['mkfs.fat', '-C', image, '160'], capture_output=True, check=True)
            tools = dict(os.environ, MTOOLS_SKIP_CHECK='1')
            for command in (['mmd', '-i', image, '::A', '::DIR', '::A/SUB'],
                            ['mcopy', '-i', image, os.path.join(ROOT, 'examples', 'sample.tar'),
                             '::FILE.TXT'],
                            ['mcopy', '-i', image, os.path.join(ROOT, 'README.md'),
                             '::A/A long name.txt']):
                subprocess.run(command, env=tools, capture_output=True, check=True)
            with open(image, 'rb') as f:
                write('fuzz_fat_image', 'mtools_filled', f.read(8192))


if __name__ == '__main__':
    main()
