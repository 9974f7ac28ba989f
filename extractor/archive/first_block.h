// The test of an archive's first block: whether what kippa was given is a
// tar archive at all, before anything of it is listed or made.
#pragma once

#include <cstddef>

namespace kippa {

// Whether `block` (`count` bytes) is a tar header whose checksum is right:
// the sum of its bytes, those of the checksum field counted as spaces, is
// the octal number in that field. The sum of the bytes taken as signed is
// accepted too, as some old writers stored that. The number may stand
// after a NUL and white space and end at the field's end, a NUL or white
// space, as writers have stored it. False for fewer than a block of bytes.
bool is_tar_header(const unsigned char* block, std::size_t count);

// Whether an archive whose first `count` bytes are `first` (at most one
// block of them; the whole archive, or the stream a compression kippa
// reads holds) is read as tar: no bytes at all, an end block (first byte
// 0), a header whose checksum is right, or one with the tar magic
// ("ustar" at byte 257), whatever its checksum. Fewer bytes than a block
// are judged as that block with zeros after them, so that a header cut
// after its magic is an archive cut short. Anything else (an ar or zip
// archive, text, random bytes) is no tar archive.
bool looks_like_tar(const unsigned char* first, std::size_t count);

// The name of the compression whose magic bytes begin `first` when it is
// one that kippa does not read ("compress", "lzip", "lzop", "lrzip",
// "legacy lz4"); nullptr for any other bytes.
const char* unread_compression(const unsigned char* first, std::size_t count);

// Archives of other kinds that are often taken for tar archives, told by
// their first bytes: an ar archive (a Debian package is one) and a zip.
enum class OtherArchive { kNone, kAr, kZip };
OtherArchive other_archive(const unsigned char* first, std::size_t count);

}  // namespace kippa
