"""Raw tar blocks for end-to-end tests.

Python's tarfile writes only well-formed archives; the tests that feed the
extractor damaged or hostile input build their blocks here, byte by byte.

    header(name=b'a.txt', size=5)                 one 512-byte header block
    header(name=b'x', size=b'77777777777 ')       raw bytes placed as given
    header(name=b'x', checksum=False)             checksum field left as set
    member(b'a.txt', b'hello', mode=0o600)        header plus padded data
    archive(member(...), member(...))             members plus two end blocks
    archive(member(...), end=0)                   no end block at all

Every field of `header` takes either an int, written the way tar writes it
(octal digits, zero-filled, then a NUL), or bytes, placed unchanged at the
field's offset (shorter bytes leave the rest of the field NUL; longer bytes
are an error). `at={offset: bytes}` overwrites any bytes of the finished
block after the checksum is computed, for faults no field can express.
"""

BLOCK_SIZE = 512

# (offset, width) of each header field.
FIELDS = {
    'name': (0, 100),
    'mode': (100, 8),
    'uid': (108, 8),
    'gid': (116, 8),
    'size': (124, 12),
    'mtime': (136, 12),
    'checksum': (148, 8),
    'typeflag': (156, 1),
    'linkname': (157, 100),
    'magic': (257, 6),
    'version': (263, 2),
    'uname': (265, 32),
    'gname': (297, 32),
    'devmajor': (329, 8),
    'devminor': (337, 8),
    'prefix': (345, 155),
}

DEFAULTS = {
    'mode': 0o644,
    'uid': 0,
    'gid': 0,
    'size': 0,
    'mtime': 0,
    'typeflag': b'0',
    'magic': b'ustar\0',
    'version': b'00',
}


def octal(value, width):
    """The field bytes tar writes for `value`: width-1 octal digits, NUL."""
    digits = b'%0*o' % (width - 1, value)
    if len(digits) != width - 1:
        raise ValueError('%d does not fit in %d octal digits' % (value, width - 1))
    return digits + b'\0'


def field_bytes(field, value):
    _, width = FIELDS[field]
    if isinstance(value, str):
        value = value.encode('latin-1')
    if isinstance(value, int):
        value = octal(value, width)
    if len(value) > width:
        raise ValueError('%s: %d bytes do not fit in %d' % (field, len(value), width))
    return value


def header_checksum(block):
    """The tar header checksum: the sum of all bytes, the checksum field read as spaces."""
    offset, width = FIELDS['checksum']
    return sum(block[:offset]) + 32 * width + sum(block[offset + width:])


def header(checksum=True, at=None, **fields):
    """One 512-byte header block.

    checksum: True computes it the way tar does ("%06o\\0 "); False leaves
    the checksum field as given in fields (NUL-filled unless set).
    at: {offset: bytes} written over the block after the checksum.
    """
    unknown = set(fields) - set(FIELDS)
    if unknown:
        raise TypeError('unknown header fields: %s' % ', '.join(sorted(unknown)))
    values = dict(DEFAULTS)
    values.update(fields)
    if values.get('linkname') and 'typeflag' not in fields:
        values['typeflag'] = b'2'
    block = bytearray(BLOCK_SIZE)
    for field, value in values.items():
        if field == 'checksum' and checksum:
            continue
        offset, _ = FIELDS[field]
        data = field_bytes(field, value)
        block[offset:offset + len(data)] = data
    if checksum:
        offset, _ = FIELDS['checksum']
        block[offset:offset + 8] = b'%06o\0 ' % header_checksum(block)
    for offset, data in (at or {}).items():
        if offset < 0 or offset + len(data) > BLOCK_SIZE:
            raise ValueError('bytes at %d run past the block' % offset)
        block[offset:offset + len(data)] = data
    return bytes(block)


def pad(data):
    """`data` followed by NULs up to a whole number of blocks."""
    return data + bytes(-len(data) % BLOCK_SIZE)


def member(name, data=b'', **fields):
    """A header whose size is len(data) (unless given), then the data, padded."""
    fields.setdefault('size', len(data))
    return header(name=name, **fields) + pad(data)


def end_blocks(count=2):
    """`count` blocks of zeros: the end of an archive."""
    return bytes(BLOCK_SIZE * count)


def archive(*parts, end=2):
    """The parts joined, then `end` zero blocks."""
    return b''.join(parts) + end_blocks(end)


def pax_record(key, value):
    """One pax record: its length in decimal (itself included), a blank,
    key=value and a line feed."""
    rest = len(key) + len(value) + 3
    length = rest + 1
    while len(str(length)) + rest != length:
        length += 1
    return b"%d %s=%s\n" % (length, key, value)


def pax_header(records, typeflag=b"x", name=b"PaxHeaders/x"):
    """An extension header holding the (key, value) records."""
    data = b"".join(pax_record(k, v) for k, v in records)
    return member(name, data, typeflag=typeflag)
