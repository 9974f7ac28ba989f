#include "extractor/block_reader.h"

#include "platform/process.h"

namespace kippa {

std::int32_t read_blocks(Extractor& run, bool write_wanted, std::int32_t remaining,
                         std::uint16_t chunk, std::int32_t limit) {
  platform::FileSystem& file_system = run.platform.file_system;
  const bool writing = run.options.extract_files && write_wanted;
  unsigned char* buffer = run.block_buffer.get();
  while (remaining >= static_cast<std::int32_t>(chunk)) {
    long got = file_system.read(run.archive_handle, buffer, chunk);
    if (got < 0) fail_system(run, kStatusReadWrite);
    if (got < static_cast<long>(chunk)) {
      fail_message(run, kStatusShort, platform::format("\n%s is too short", run.member.name.c_str()));
    }
    if (writing) {
      std::int32_t count = static_cast<std::int32_t>(chunk) <= limit ? chunk : limit;
      long put = file_system.write(run.output_handle, buffer, static_cast<std::size_t>(count));
      if (put < 0) fail_system(run, kStatusReadWrite);
      if (put < count) {
        fail_message(run, kStatusShort,
                     platform::format("\n %s is lost while writing", run.member.name.c_str()));
      }
    }
    remaining -= chunk;
    limit -= chunk;
  }
  return remaining;
}

void read_header_block(Extractor& run) { read_blocks(run, false, kBlockSize, kBlockSize, 0); }

void copy_member_data(Extractor& run) {
  const bool write_wanted = !run.member.is_directory && run.output_is_member_file;
  std::int32_t size = run.member.size;
  std::int32_t left = read_blocks(run, write_wanted, size, kBufferSize, size);
  left = read_blocks(run, write_wanted, left, kBlockSize, left);
  if (left > 0) read_blocks(run, write_wanted, kBlockSize, kBlockSize, left);
}

}  // namespace kippa
