/*
 * Writes a member's data into its open file, with next_ following the write position so that
 * pieces in sequence need no seek. Failures leave through two methods that do not return, so
 * callers have no result to test.
 */
#include "extractor/tree/file_sink.h"

#include "extractor/archive/archive_source.h"
#include "extractor/tree/file_failures.h"

namespace kippa {

void FileSink::write_at(std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
  // Pieces of 100 bytes at 0 and 100 go without a seek; one at 300 then needs it.
  if (count == 0 || offset != next_) {
    if (!file_system_.seek_write(output_, offset)) fail_writing();
    next_ = offset;
  }
  if (count == 0) return;
  const long put = file_system_.write(output_, bytes, count);
  if (put < 0) fail_writing();
  if (static_cast<std::size_t>(put) < count) fail_lost_while_writing();
  next_ += count;
}

void FileSink::set_size(std::uint64_t size) {
  if (!file_system_.set_size(output_, size)) fail_writing();
}

bool FileSink::transfer_from(ArchiveSource& source, std::uint64_t count, std::uint64_t needed) {
  const long moved = source.transfer(output_, count, needed);
  // Tested before the general failure. next_ is unchanged, so the caller can still hand the bytes
  // to write_at().
  if (moved == platform::FileSystem::kCannotTransfer) return false;
  if (moved < 0) fail_writing();
  if (static_cast<std::uint64_t>(moved) < count) fail_lost_while_writing();
  next_ += count;
  return true;
}

void FileSink::fail_writing() const {
  fail_file(failures_, platform::FileStep::kWrite, name_, mapped_path_);
}

void FileSink::fail_lost_while_writing() const {
  fail_file(failures_, platform::FileStep::kShort, name_, mapped_path_);
}

}  // namespace kippa
