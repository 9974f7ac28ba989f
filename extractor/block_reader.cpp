#include "extractor/block_reader.h"

#include "extractor/parallel_files.h"
#include "extractor/printable.h"
#include "platform/output_stream.h"

namespace kippa {

// Each read takes as many whole chunks as are left and fit the block
// buffer, and each write takes what the limit allows of them: what lands in
// the file, and where a failure stops, is what chunk-by-chunk reading and
// writing would give, at a fraction of the system calls.
std::uint64_t read_blocks(Extractor& run, bool write_wanted, std::uint64_t remaining,
                          std::uint16_t chunk, std::uint64_t limit) {
  platform::FileSystem& file_system = run.platform.file_system;
  const bool writing = run.options.extract_files && write_wanted;
  const std::uint64_t chunk_size = chunk;
  unsigned char* buffer = run.block_buffer.get();
  while (remaining >= chunk_size) {
    std::uint64_t chunks = remaining / chunk_size;
    if (chunks > kBufferSize / chunk_size) chunks = kBufferSize / chunk_size;
    const std::uint64_t wanted = chunks * chunk_size;
    long got = run.archive->read(buffer, static_cast<std::size_t>(wanted));
    if (got < 0) fail_archive(run);
    const bool archive_ended = static_cast<std::uint64_t>(got) < wanted;
    const std::uint64_t whole = static_cast<std::uint64_t>(got) / chunk_size * chunk_size;
    if (writing && whole > 0 && limit > 0) {
      const std::uint64_t count = whole <= limit ? whole : limit;
      long put = file_system.write(run.output_handle, buffer, static_cast<std::size_t>(count));
      if (put < 0) fail_system(run, kStatusReadWrite);
      if (static_cast<std::uint64_t>(put) < count) {
        fail_message(
            run, kStatusShort,
            platform::format("\n %s is lost while writing", printable(run.member.name).c_str()));
      }
    }
    if (archive_ended) {
      fail_message(run, kStatusShort,
                   platform::format("\n%s is too short", printable(run.member.name).c_str()));
    }
    remaining -= whole;
    limit = whole <= limit ? limit - whole : 0;
  }
  return remaining;
}

namespace {

// Members at least this large are worth the checks of a transfer.
constexpr std::uint64_t kTransferAtLeast = 1 << 20;

// The bytes of the whole blocks that hold `size` bytes.
std::uint64_t block_bytes(std::uint64_t size) {
  return (size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0)) * kBlockSize;
}

// A large member whose data is all there is moved from archive to file
// inside the kernel where the platform can; the filler of its last block is
// then dropped. False, with nothing read, where it cannot.
bool transfer_member_data(Extractor& run) {
  const std::uint64_t size = run.member.data_size;
  const std::uint64_t region = block_bytes(size);
  long moved = run.archive->transfer(run.output_handle, size, region);
  if (moved == platform::FileSystem::kCannotTransfer) return false;
  if (moved < 0) fail_system(run, kStatusReadWrite);
  if (static_cast<std::uint64_t>(moved) < size) {
    fail_message(
        run, kStatusShort,
        platform::format("\n %s is lost while writing", printable(run.member.name).c_str()));
  }
  if (region > size) {
    long dropped = run.archive->discard(region - size);
    if (dropped < 0) fail_archive(run);
    if (static_cast<std::uint64_t>(dropped) < region - size) {
      fail_message(run, kStatusShort,
                   platform::format("\n%s is too short", printable(run.member.name).c_str()));
    }
  }
  return true;
}

// Reads the blocks that hold the next `size` bytes of data and writes those
// bytes to the member's file: the largest chunks first, then the whole
// blocks that are left and the last one, filler and all, in one go.
void copy_data(Extractor& run, std::uint64_t size) {
  const std::uint64_t left = read_blocks(run, true, size, kBufferSize, size);
  if (left > 0) read_blocks(run, true, block_bytes(left), kBlockSize, left);
}

// Writes each chunk of a sparse member at its offset and gives the file
// its real size. The data region's blocks that no chunk takes are dropped.
void restore_sparse_member(Extractor& run) {
  platform::FileSystem& file_system = run.platform.file_system;
  const MemberRecord& member = run.member;
  std::uint64_t region = block_bytes(member.data_size);
  for (const SparseChunk& chunk : member.sparse_map) {
    if (chunk.length == 0) continue;
    if (!file_system.seek_write(run.output_handle, chunk.offset)) {
      fail_system(run, kStatusReadWrite);
    }
    copy_data(run, chunk.length);
    region -= block_bytes(chunk.length);
  }
  drop_data(run, region);
  if (!file_system.set_size(run.output_handle, member.size)) fail_system(run, kStatusReadWrite);
}

// The data region of a member whose file is in the pool's hands, read
// into its room as read_blocks() reads it for a file: chunk by chunk, then
// the blocks that are left in one go. When the archive fails or ends inside
// the region, the member's file is made (after every file before it) with
// what read_blocks() would have written before the failure, and then the
// failure is reported as read_blocks() reports it.
//
// Where the worker reads the data from the archive itself, the region is
// only passed over here; it was in the archive when the member was taken.
void read_into_pool(Extractor& run) {
  unsigned char* room = run.files->data_room();
  const std::uint64_t size = run.member.data_size;
  const std::uint64_t region = block_bytes(size);
  auto fail = [&run](std::uint64_t kept, bool read_failed) {
    run.files->data_failed(static_cast<std::size_t>(kept));
    if (read_failed) fail_archive(run);
    fail_message(run, kStatusShort,
                 platform::format("\n%s is too short", printable(run.member.name).c_str()));
  };
  if (room == nullptr) {
    long got = run.archive->discard(region);
    if (got < 0) fail(0, true);
    if (static_cast<std::uint64_t>(got) < region) fail(0, false);
    return;
  }
  run.files->before_reading(static_cast<std::size_t>(region));
  const std::uint64_t chunk = kBufferSize;
  std::uint64_t done = 0;
  while (size - done >= chunk) {
    long got = run.archive->read(room + done, static_cast<std::size_t>(chunk));
    if (got < 0) fail(done, true);
    if (static_cast<std::uint64_t>(got) < chunk) fail(done, false);
    done += chunk;
  }
  const std::uint64_t left = size - done;
  if (left > 0) {
    const std::uint64_t wanted = block_bytes(left);
    long got = run.archive->read(room + done, static_cast<std::size_t>(wanted));
    if (got < 0) fail(done, true);
    if (static_cast<std::uint64_t>(got) < wanted) {
      const std::uint64_t whole = static_cast<std::uint64_t>(got) / kBlockSize * kBlockSize;
      fail(done + (whole < left ? whole : left), false);
    }
  }
}

}  // namespace

void read_header_block(Extractor& run) { read_blocks(run, false, kBlockSize, kBlockSize, 0); }

// Data that is not written anywhere is read and dropped in one go: the same
// blocks as the chunked reading, and the same failures.
void drop_data(Extractor& run, std::uint64_t size) {
  if (size == 0) return;
  const std::uint64_t wanted = block_bytes(size);
  long got = run.archive->discard(wanted);
  if (got < 0) fail_archive(run);
  if (static_cast<std::uint64_t>(got) < wanted) {
    fail_message(run, kStatusShort,
                 platform::format("\n%s is too short", printable(run.member.name).c_str()));
  }
}

void copy_member_data(Extractor& run) {
  if (run.files && run.files->file_taken()) {
    read_into_pool(run);
    return;
  }
  const std::uint64_t size = run.member.data_size;
  if (!(run.options.extract_files && run.output_handle != platform::kNoHandle)) {
    drop_data(run, size);
    return;
  }
  if (run.member.is_sparse) {
    restore_sparse_member(run);
    return;
  }
  if (size >= kTransferAtLeast && transfer_member_data(run)) return;
  copy_data(run, size);
}

}  // namespace kippa
