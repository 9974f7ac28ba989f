#include "extractor/archive/block_reader.h"

namespace kippa {

// Each read takes as many whole chunks as are left and fit the block
// buffer, and each write takes what the limit allows of them: what lands in
// the file, and where a failure stops, is what chunk-by-chunk reading and
// writing would give, at a fraction of the system calls.
std::uint64_t read_blocks(ArchiveReader& reader, platform::Handle output, std::uint64_t remaining,
                          std::uint16_t chunk, std::uint64_t limit) {
  platform::FileSystem& file_system = reader.file_system;
  const bool writing = output != platform::kNoHandle;
  const std::uint64_t chunk_size = chunk;
  unsigned char* buffer = reader.block_buffer.get();
  while (remaining >= chunk_size) {
    std::uint64_t chunks = remaining / chunk_size;
    if (chunks > kBufferSize / chunk_size) chunks = kBufferSize / chunk_size;
    const std::uint64_t wanted = chunks * chunk_size;
    long got = reader.source->read(buffer, static_cast<std::size_t>(wanted));
    if (got < 0) fail_archive(reader);
    const bool archive_ended = static_cast<std::uint64_t>(got) < wanted;
    const std::uint64_t whole = static_cast<std::uint64_t>(got) / chunk_size * chunk_size;
    if (writing && whole > 0 && limit > 0) {
      const std::uint64_t count = whole <= limit ? whole : limit;
      long put = file_system.write(output, buffer, static_cast<std::size_t>(count));
      if (put < 0) fail_writing(reader);
      if (static_cast<std::uint64_t>(put) < count) {
        fail_lost_while_writing(reader.failures, reader.member.name);
      }
    }
    if (archive_ended) fail_short_read(reader);
    remaining -= whole;
    limit = whole <= limit ? limit - whole : 0;
  }
  return remaining;
}

namespace {

// Members at least this large are worth the checks of a transfer.
constexpr std::uint64_t kTransferAtLeast = 1 << 20;

// A large member whose data is all there is moved from archive to file
// inside the kernel where the platform can; the filler of its last block is
// then dropped. False, with nothing read, where it cannot.
bool transfer_member_data(ArchiveReader& reader, platform::Handle output) {
  const std::uint64_t size = reader.member.data_size;
  const std::uint64_t region = block_bytes(size);
  long moved = reader.source->transfer(output, size, region);
  if (moved == platform::FileSystem::kCannotTransfer) return false;
  if (moved < 0) fail_writing(reader);
  if (static_cast<std::uint64_t>(moved) < size) {
    fail_lost_while_writing(reader.failures, reader.member.name);
  }
  if (region > size) {
    long dropped = reader.source->discard(region - size);
    if (dropped < 0) fail_archive(reader);
    if (static_cast<std::uint64_t>(dropped) < region - size) {
      fail_short_read(reader);
    }
  }
  return true;
}

// Reads the blocks that hold the next `size` bytes of data and writes those
// bytes to the member's file: the largest chunks first, then the whole
// blocks that are left and the last one, filler and all, in one go.
void copy_data(ArchiveReader& reader, platform::Handle output, std::uint64_t size) {
  const std::uint64_t left = read_blocks(reader, output, size, kBufferSize, size);
  if (left > 0) read_blocks(reader, output, block_bytes(left), kBlockSize, left);
}

// Writes each chunk of a sparse member at its offset and gives the file
// its real size. The data region's blocks that no chunk takes are dropped.
void restore_sparse_member(ArchiveReader& reader, platform::Handle output) {
  platform::FileSystem& file_system = reader.file_system;
  const MemberRecord& member = reader.member;
  std::uint64_t region = block_bytes(member.data_size);
  for (const SparseChunk& chunk : member.sparse_map) {
    if (chunk.length == 0) continue;
    if (!file_system.seek_write(output, chunk.offset)) {
      fail_writing(reader);
    }
    copy_data(reader, output, chunk.length);
    region -= block_bytes(chunk.length);
  }
  drop_data(reader, region);
  if (!file_system.set_size(output, member.size)) fail_writing(reader);
}

}  // namespace

void read_header_block(ArchiveReader& reader) {
  read_blocks(reader, platform::kNoHandle, kBlockSize, kBlockSize, 0);
}

// Data that is not written anywhere is read and dropped in one go: the same
// blocks as the chunked reading, and the same failures. A listing reads no
// data at all where the archive can be sought over.
void drop_data(ArchiveReader& reader, std::uint64_t size) {
  if (size == 0) return;
  const std::uint64_t wanted = block_bytes(size);
  long got = reader.seek_over_data ? reader.source->skip(wanted) : reader.source->discard(wanted);
  if (got < 0) fail_archive(reader);
  if (static_cast<std::uint64_t>(got) < wanted) fail_short_read(reader);
}

void copy_member_data(ArchiveReader& reader, platform::Handle output) {
  const std::uint64_t size = reader.member.data_size;
  if (output == platform::kNoHandle) {
    drop_data(reader, size);
    return;
  }
  if (reader.member.is_sparse) {
    restore_sparse_member(reader, output);
    return;
  }
  if (size >= kTransferAtLeast && transfer_member_data(reader, output)) return;
  copy_data(reader, output, size);
}

}  // namespace kippa
