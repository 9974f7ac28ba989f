// The main thread's reading of the archive's bytes: header blocks, and
// member data copied into the output file or read and dropped.
#pragma once

#include <cstdint>

#include "extractor/archive/archive_reader.h"
#include "platform/disk.h"

namespace kippa {

// Reads whole chunks of `chunk` bytes while at least one whole chunk is
// left of `remaining`, each into the start of the block buffer. Unless
// `output` is kNoHandle, writes of each chunk as much as `limit` still
// allows to that file. Returns what is left of `remaining` after the last
// chunk read.
//
// An archive that ends inside a chunk fails with "\n%s is too short" and
// status 6; a read that fails, with the DOS Error line and status 5. An
// output file that takes fewer bytes fails with "\n %s is lost while
// writing" and status 6; a write that fails, with status 5.
std::uint64_t read_blocks(ArchiveReader& reader, platform::Handle output, std::uint64_t remaining,
                          std::uint16_t chunk, std::uint64_t limit);

// Reads one header block into the start of the block buffer.
void read_header_block(ArchiveReader& reader);

// Reads and drops the blocks that hold `size` bytes of data, with the
// failures of read_blocks; where the reader lets it, a plain archive in a
// regular file is sought over instead.
void drop_data(ArchiveReader& reader, std::uint64_t size);

// Moves over the data region of the current member (its data size not 0,
// or a sparse member): chunks of 32256 bytes, then the blocks that are
// left, of which only the data's bytes are written to the member's file,
// `output`. A sparse member's chunks each begin at a block of the data, as
// GNU tar writes them, and land at their offsets in the file, which is then
// made its real size; what lies between them reads as zeros. The data of a
// member without a file of its own (a directory, a skipped member, a
// listing; `output` is then kNoHandle) is read and dropped.
void copy_member_data(ArchiveReader& reader, platform::Handle output);

}  // namespace kippa
