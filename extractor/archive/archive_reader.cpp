#include "extractor/archive/archive_reader.h"

#include <new>

#include "extractor/naming/printable.h"

namespace kippa {

void open_archive(ArchiveReader& reader, const std::string& path, Decoding decoding) {
  reader.archive_handle = reader.file_system.open_read(path);
  if (reader.archive_handle == platform::kNoHandle) fail_system(reader.failures, kStatusOpen);
  reader.source =
      std::make_unique<ArchiveSource>(reader.file_system, reader.archive_handle, decoding);
}

void make_block_buffer(ArchiveReader& reader) {
  reader.block_buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
  if (!reader.block_buffer) fail_message(reader.failures, kStatusMemory, "Not enough memory");
}

void fail_archive(const ArchiveReader& reader) {
  const int status = reader.source->failed_for_memory() ? kStatusMemory : kStatusReadWrite;
  fail_message(reader.failures, status, dos_error(reader.source->error_text()));
}

bool archive_at_end(ArchiveReader& reader) {
  const ArchiveSource::End end = reader.source->at_end();
  if (end == ArchiveSource::End::kFailed) fail_archive(reader);
  return end == ArchiveSource::End::kEnd;
}

void fail_too_short(const FailureExits& failures, const std::string& name) {
  fail_message(failures, kStatusShort,
               platform::format("\n%s is too short", printable(name).c_str()));
}

void fail_lost_while_writing(const FailureExits& failures, const std::string& name) {
  fail_message(failures, kStatusShort,
               platform::format("\n %s is lost while writing", printable(name).c_str()));
}

}  // namespace kippa
