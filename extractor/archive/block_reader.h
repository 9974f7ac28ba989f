// The main thread's reading of the archive's bytes: header blocks, and
// member data handed to a sink or read and dropped.
#pragma once

#include <cstdint>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/data_sink.h"

namespace kippa {

// Reads whole chunks of `chunk` bytes while at least one whole chunk is
// left of `remaining`, each into the start of the block buffer (or into
// the sink's room, room_at()). Unless `sink` is null, hands it of each
// chunk as much as `limit` still allows, at `offset`, which follows the
// bytes handed. Returns what is left of `remaining` after the last chunk
// read.
//
// An archive that ends inside a chunk fails with "\n%s is too short" and
// status 6; a read that fails, with the DOS Error line and status 5; the
// sink hears of either first (data_cut_short()), the whole chunks read
// before the end handed to it.
std::uint64_t read_blocks(ArchiveReader& reader, DataSink* sink, std::uint64_t& offset,
                          std::uint64_t remaining, std::uint16_t chunk, std::uint64_t limit);

// Reads one header block into the start of the block buffer.
void read_header_block(ArchiveReader& reader);

// Reads and drops the blocks that hold `size` bytes of data, with the
// failures of read_blocks, of which `sink`, unless null, hears first;
// where the reader lets it, a plain archive in a regular file is sought
// over instead.
void drop_data(ArchiveReader& reader, std::uint64_t size, DataSink* sink = nullptr);

// Moves over the data region of the current member (its data size not 0,
// or a sparse member): chunks of 32256 bytes, then the blocks that are
// left, of which only the data's bytes are handed to `sink`. A sparse
// member's chunks each begin at a block of the data, as GNU tar writes
// them, and are handed at their offsets in the file, which is then given
// its real size. The data of a member without a file of its own (a
// directory, a skipped member, a listing; `sink` is then null), or whose
// sink takes no bytes, is read and dropped.
void copy_member_data(ArchiveReader& reader, DataSink* sink);

}  // namespace kippa
