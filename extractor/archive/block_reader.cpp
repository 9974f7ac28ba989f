#include "extractor/archive/block_reader.h"

namespace kippa {
namespace {

// The sink hears that the data stops here; then the failure is reported.
[[noreturn]] void fail_archive(const ArchiveReader& reader, DataSink* sink) {
  if (sink != nullptr) sink->data_cut_short();
  kippa::fail_archive(reader);
}

[[noreturn]] void fail_short_read(const ArchiveReader& reader, DataSink* sink) {
  if (sink != nullptr) sink->data_cut_short();
  kippa::fail_short_read(reader);
}

}  // namespace

// Each read takes as many whole chunks as are left and fit the block
// buffer, and each piece handed over takes what the limit allows of them:
// what the sink gets, and where a failure stops, is what chunk-by-chunk
// reading and writing would give, at a fraction of the system calls.
std::uint64_t read_blocks(ArchiveReader& reader, DataSink* sink, std::uint64_t& offset,
                          std::uint64_t remaining, std::uint16_t chunk, std::uint64_t limit) {
  const std::uint64_t chunk_size = chunk;
  while (remaining >= chunk_size) {
    std::uint64_t chunks = remaining / chunk_size;
    if (chunks > kBufferSize / chunk_size) chunks = kBufferSize / chunk_size;
    const std::uint64_t wanted = chunks * chunk_size;
    unsigned char* buffer = nullptr;
    if (sink != nullptr) buffer = sink->room_at(offset, static_cast<std::size_t>(wanted));
    if (buffer == nullptr) buffer = reader.block_buffer.get();
    long got = reader.source->read(buffer, static_cast<std::size_t>(wanted));
    if (got < 0) fail_archive(reader, sink);
    const bool archive_ended = static_cast<std::uint64_t>(got) < wanted;
    const std::uint64_t whole = static_cast<std::uint64_t>(got) / chunk_size * chunk_size;
    if (sink != nullptr && whole > 0 && limit > 0) {
      const std::uint64_t count = whole <= limit ? whole : limit;
      sink->write_at(offset, buffer, static_cast<std::size_t>(count));
      offset += count;
    }
    if (archive_ended) fail_short_read(reader, sink);
    remaining -= whole;
    limit = whole <= limit ? limit - whole : 0;
  }
  return remaining;
}

namespace {

// Members at least this large are worth the checks of a transfer.
constexpr std::uint64_t kTransferAtLeast = 1 << 20;

// A large member whose data is all there is moved from archive to file
// inside the kernel where the sink can; the filler of its last block is
// then dropped. False, with nothing read, where it cannot.
bool transfer_member_data(ArchiveReader& reader, DataSink& sink) {
  const std::uint64_t size = reader.member.data_size;
  const std::uint64_t region = block_bytes(size);
  if (!sink.transfer_from(*reader.source, size, region)) return false;
  if (region > size) {
    long dropped = reader.source->discard(region - size);
    if (dropped < 0) fail_archive(reader);
    if (static_cast<std::uint64_t>(dropped) < region - size) fail_short_read(reader);
  }
  return true;
}

// Reads the blocks that hold the next `size` bytes of data and hands
// those bytes to the sink from `offset` on: the largest chunks first, then
// the whole blocks that are left and the last one, filler and all, in one
// go.
void copy_data(ArchiveReader& reader, DataSink& sink, std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t left = read_blocks(reader, &sink, offset, size, kBufferSize, size);
  if (left > 0) read_blocks(reader, &sink, offset, block_bytes(left), kBlockSize, left);
}

// Hands each chunk of a sparse member at its offset and gives the file
// its real size. The data region's blocks that no chunk takes are dropped.
void restore_sparse_member(ArchiveReader& reader, DataSink& sink) {
  const MemberRecord& member = reader.member;
  std::uint64_t region = block_bytes(member.data_size);
  for (const SparseChunk& chunk : member.sparse_map) {
    if (chunk.length == 0) continue;
    sink.write_at(chunk.offset, nullptr, 0);
    copy_data(reader, sink, chunk.offset, chunk.length);
    region -= block_bytes(chunk.length);
  }
  drop_data(reader, region, &sink);
  sink.set_size(member.size);
}

}  // namespace

void read_header_block(ArchiveReader& reader) {
  std::uint64_t offset = 0;
  read_blocks(reader, nullptr, offset, kBlockSize, kBlockSize, 0);
}

// Data that is not written anywhere is read and dropped in one go: the same
// blocks as the chunked reading, and the same failures. A listing reads no
// data at all where the archive can be sought over.
void drop_data(ArchiveReader& reader, std::uint64_t size, DataSink* sink) {
  if (size == 0) return;
  const std::uint64_t wanted = block_bytes(size);
  long got = reader.seek_over_data ? reader.source->skip(wanted) : reader.source->discard(wanted);
  if (got < 0) fail_archive(reader, sink);
  if (static_cast<std::uint64_t>(got) < wanted) fail_short_read(reader, sink);
}

void copy_member_data(ArchiveReader& reader, DataSink* sink) {
  const std::uint64_t size = reader.member.data_size;
  if (sink == nullptr || !sink->takes_bytes()) {
    drop_data(reader, size, sink);
    return;
  }
  if (reader.member.is_sparse) {
    restore_sparse_member(reader, *sink);
    return;
  }
  if (size >= kTransferAtLeast && transfer_member_data(reader, *sink)) return;
  copy_data(reader, *sink, 0, size);
}

}  // namespace kippa
