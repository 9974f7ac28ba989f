// The test of an archive's first block: whether what kippa was given is a
// tar archive at all, before anything of it is listed or made.
#pragma once

#include <cstddef>

namespace kippa {

// Whether `block` (`count` bytes) is a tar header whose checksum is right:
// the sum of its bytes, those of the checksum field counted as spaces, is
// the octal number in that field. The sum of the bytes taken as signed is
// accepted too, as some old writers stored that.
bool is_tar_header(const unsigned char* block, std::size_t count);

// Whether an archive whose first `count` bytes are `block` (at most one
// block of them), and which is no compressed stream kippa reads, is read as
// tar: an end block (first byte 0), a header whose checksum is right, or
// one with the tar magic ("ustar" at byte 257), whatever its checksum.
// Anything else (an ar or zip archive, text, random bytes) is no tar
// archive. A file shorter than a block is read as an archive cut inside
// its first header, unless it begins as a compression kippa does not read.
bool looks_like_tar(const unsigned char* block, std::size_t count);

// The name of the compression whose magic bytes begin `first` when it is
// one that kippa does not read ("compress", "lzip", "lzop", "lrzip",
// "legacy lz4"); nullptr for any other bytes.
const char* unread_compression(const unsigned char* first, std::size_t count);

}  // namespace kippa
