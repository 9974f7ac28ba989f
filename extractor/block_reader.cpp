#include "extractor/block_reader.h"

#include "extractor/parallel_files.h"
#include "extractor/printable.h"
#include "platform/output_stream.h"

namespace kippa {

// Each read takes as many whole chunks as are left and fit the block
// buffer, and each write takes what the limit allows of them: what lands in
// the file, and where a failure stops, is what chunk-by-chunk reading and
// writing would give, at a fraction of the system calls.
std::int32_t read_blocks(Extractor& run, bool write_wanted, std::int32_t remaining,
                         std::uint16_t chunk, std::int32_t limit) {
  platform::FileSystem& file_system = run.platform.file_system;
  const bool writing = run.options.extract_files && write_wanted;
  const std::int32_t chunk_size = chunk;
  unsigned char* buffer = run.block_buffer.get();
  while (remaining >= chunk_size) {
    std::int32_t chunks = remaining / chunk_size;
    if (chunks > kBufferSize / chunk_size) chunks = kBufferSize / chunk_size;
    const std::int32_t wanted = chunks * chunk_size;
    long got = file_system.read(run.archive_handle, buffer, static_cast<std::size_t>(wanted));
    if (got < 0) fail_system(run, kStatusReadWrite);
    const bool archive_ended = got < wanted;
    const std::int32_t whole = static_cast<std::int32_t>(got) / chunk_size * chunk_size;
    if (writing && whole > 0) {
      const std::int32_t count = whole <= limit ? whole : limit;
      long put = file_system.write(run.output_handle, buffer, static_cast<std::size_t>(count));
      if (put < 0) fail_system(run, kStatusReadWrite);
      if (put < count) {
        fail_message(run, kStatusShort,
                     platform::format("\n %s is lost while writing", printable(run.member.name).c_str()));
      }
    }
    if (archive_ended) {
      fail_message(run, kStatusShort, platform::format("\n%s is too short", printable(run.member.name).c_str()));
    }
    remaining -= whole;
    limit -= whole;
  }
  return remaining;
}

namespace {

// Members at least this large are worth the checks of a transfer.
constexpr std::int32_t kTransferAtLeast = 1 << 20;

// Data that is not written anywhere is read and dropped in one go: the same
// blocks as the chunked reading, and the same failures.
void drop_member_data(Extractor& run) {
  if (run.member.size <= 0) return;
  const std::uint64_t blocks = (static_cast<std::uint64_t>(run.member.size) + kBlockSize - 1) / kBlockSize;
  const std::uint64_t wanted = blocks * kBlockSize;
  long got = run.platform.file_system.discard(run.archive_handle, wanted);
  if (got < 0) fail_system(run, kStatusReadWrite);
  if (static_cast<std::uint64_t>(got) < wanted) {
    fail_message(run, kStatusShort, platform::format("\n%s is too short", printable(run.member.name).c_str()));
  }
}

// A large member whose data is all there is moved from archive to file
// inside the kernel where the platform can; the filler of its last block is
// then dropped. False, with nothing read, where it cannot.
bool transfer_member_data(Extractor& run) {
  platform::FileSystem& file_system = run.platform.file_system;
  const std::uint64_t size = static_cast<std::uint64_t>(run.member.size);
  const std::uint64_t region = (size + kBlockSize - 1) / kBlockSize * kBlockSize;
  long moved = file_system.transfer(run.archive_handle, run.output_handle, size, region);
  if (moved == platform::FileSystem::kCannotTransfer) return false;
  if (moved < 0) fail_system(run, kStatusReadWrite);
  if (static_cast<std::uint64_t>(moved) < size) {
    fail_message(run, kStatusShort,
                 platform::format("\n %s is lost while writing", printable(run.member.name).c_str()));
  }
  if (region > size) {
    long dropped = file_system.discard(run.archive_handle, region - size);
    if (dropped < 0) fail_system(run, kStatusReadWrite);
    if (static_cast<std::uint64_t>(dropped) < region - size) {
      fail_message(run, kStatusShort, platform::format("\n%s is too short", printable(run.member.name).c_str()));
    }
  }
  return true;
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
  platform::FileSystem& file_system = run.platform.file_system;
  unsigned char* room = run.files->data_room();
  const std::int32_t size = run.member.size;
  const std::size_t region =
      static_cast<std::size_t>(size + kBlockSize - 1) / kBlockSize * kBlockSize;
  if (room == nullptr) {
    long got = file_system.discard(run.archive_handle, region);
    if (got < 0 || static_cast<std::size_t>(got) < region) {
      const std::string error = file_system.error_text();
      run.files->data_failed(0);
      if (got < 0) {
        fail_message(run, kStatusReadWrite, platform::format("%s: %s\n", "DOS Error", error.c_str()));
      }
      fail_message(run, kStatusShort,
                   platform::format("\n%s is too short", printable(run.member.name).c_str()));
    }
    return;
  }
  run.files->before_reading(region);
  auto fail = [&run, &file_system](std::int32_t kept, bool read_failed) {
    const std::string error = file_system.error_text();
    run.files->data_failed(static_cast<std::size_t>(kept));
    if (read_failed) {
      fail_message(run, kStatusReadWrite, platform::format("%s: %s\n", "DOS Error", error.c_str()));
    }
    fail_message(run, kStatusShort,
                 platform::format("\n%s is too short", printable(run.member.name).c_str()));
  };
  std::int32_t done = 0;
  while (size - done >= kBufferSize) {
    long got = file_system.read(run.archive_handle, room + done, kBufferSize);
    if (got < 0) fail(done, true);
    if (got < kBufferSize) fail(done, false);
    done += kBufferSize;
  }
  const std::int32_t left = size - done;
  if (left > 0) {
    const std::int32_t wanted = (left + kBlockSize - 1) / kBlockSize * kBlockSize;
    long got = file_system.read(run.archive_handle, room + done, static_cast<std::size_t>(wanted));
    if (got < 0) fail(done, true);
    if (got < wanted) {
      const std::int32_t whole = static_cast<std::int32_t>(got) / kBlockSize * kBlockSize;
      fail(done + (whole < left ? whole : left), false);
    }
  }
}

}  // namespace

void read_header_block(Extractor& run) { read_blocks(run, false, kBlockSize, kBlockSize, 0); }

void copy_member_data(Extractor& run) {
  if (run.files && run.files->file_taken()) {
    read_into_pool(run);
    return;
  }
  const bool write_wanted = run.output_handle != platform::kNoHandle;
  std::int32_t size = run.member.size;
  if (!(run.options.extract_files && write_wanted)) {
    drop_member_data(run);
    return;
  }
  if (size >= kTransferAtLeast && transfer_member_data(run)) return;
  std::int32_t left = read_blocks(run, write_wanted, size, kBufferSize, size);
  // The whole blocks that are left and the last one, filler and all, in one
  // go; only the data's end of the last block is written.
  if (left > 0) {
    const std::int32_t blocks = (left + kBlockSize - 1) / kBlockSize;
    read_blocks(run, write_wanted, blocks * kBlockSize, kBlockSize, left);
  }
}

}  // namespace kippa
