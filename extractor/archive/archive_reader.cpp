/*
 * Opens and closes a run's archive and turns what its source reports into messages that end the
 * process. open_archive() sets the handle and the source; the calls that read or query the archive
 * use that source without a null test, so they belong between it and close_archive(). Callers go
 * to fail_archive() on a negative count and to fail_short_read() on a short one.
 */
#include "extractor/archive/archive_reader.h"

#include <new>

#include "extractor/failures.h"
#include "extractor/naming/printable.h"

namespace kippa {

void open_archive(ArchiveReader& reader, const std::string& path, Decoding decoding) {
  reader.archive_path = path;
  reader.archive_handle = path == kStandardInput ? reader.file_system.open_standard_input()
                                                 : reader.file_system.open_read(path);
  if (reader.archive_handle == platform::kNoHandle) {
    fail_system(reader.failures, failure_status(Failure::kArchiveOpen),
                failure_text(Failure::kArchiveOpen, {printable(path)}));
  }
  reader.source =
      std::make_unique<ArchiveSource>(reader.file_system, reader.archive_handle, decoding);
  // A failed first read leaves not_tar() false, so without this test the open would return
  // normally and the failure would surface only at the next read.
  if (reader.source->first_block_failed()) fail_archive(reader);
  if (!reader.source->not_tar()) return;
  std::string text = failure_text(Failure::kNotTar, {printable(path)});
  // A decoded stream that holds no tar adds nothing here or in the switch: the source looks for
  // other formats only in a plain first block.
  if (const char* compression = reader.source->unread_compression_name()) {
    text += failure_text(Failure::kNotTarCompressed, {compression});
  }
  text += "\n";
  const std::string name = printable(path);
  switch (reader.source->other_archive_kind()) {
    case OtherArchive::kAr: text += failure_text(Failure::kNotTarAr, {name, name}); break;
    case OtherArchive::kZip: text += failure_text(Failure::kNotTarZip, {name}); break;
    case OtherArchive::kNone: break;
  }
  fail_message(reader.failures, failure_status(Failure::kNotTar), text);
}

void close_archive(ArchiveReader& reader) {
  reader.source.reset();
  if (reader.archive_handle == platform::kNoHandle) return;
  reader.file_system.close(reader.archive_handle);
  // Clearing the handle makes the destructor's second call harmless.
  reader.archive_handle = platform::kNoHandle;
}

std::uint64_t decoding_memory(const ArchiveReader& reader) {
  return reader.source->decoding_memory();
}

std::size_t bytes_ready(ArchiveReader& reader) { return reader.source->buffered(); }

bool read_by_offset(ArchiveReader& reader, platform::Handle& handle, std::uint64_t& offset,
                    std::uint64_t& size) {
  // Set even when the result is false, so callers must go by the return value.
  handle = reader.archive_handle;
  return reader.source->read_offset(offset, size);
}

void make_block_buffer(ArchiveReader& reader) {
  // The nothrow form gives null instead of throwing, so that running out of memory reaches the
  // message below.
  reader.block_buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
  if (!reader.block_buffer) {
    fail_message(reader.failures, failure_status(Failure::kNoMemory),
                 failure_text(Failure::kNoMemory));
  }
}

void fail_archive(const ArchiveReader& reader) {
  const Failure cause = reader.source->failed_for_memory() ? Failure::kArchiveMemory
                        : reader.source->file_failed()     ? Failure::kArchiveRead
                                                           : Failure::kArchiveReadFailed;
  std::string context;
  // Tested apart from the cause, so a memory failure still names the archive if a file read failed
  // too.
  if (reader.source->file_failed()) {
    context = failure_text(Failure::kArchiveRead, {printable(reader.archive_path)});
  }
  fail_message(reader.failures, failure_status(cause),
               context + dos_error(reader.source->error_text()));
}

bool archive_at_end(ArchiveReader& reader) {
  const ArchiveSource::End end = reader.source->at_end();
  if (end == ArchiveSource::End::kFailed) fail_archive(reader);
  return end == ArchiveSource::End::kEnd;
}

// A read of a plain archive that fails after part of its bytes came gives
// those bytes, and the next read the failure (archive_source.h): one more
// read tells the two apart. Of a compressed one a short count is the end.
void fail_short_read(const ArchiveReader& reader) {
  unsigned char probe;
  // If 200 of 512 bytes came, the probe gives -1 after a failed read and 0 at the end of the file.
  if (reader.source->compression() == Compression::kNone && reader.source->read(&probe, 1) < 0) {
    fail_archive(reader);
  }
  fail_too_short(reader.failures, reader.member.name);
}

void fail_too_short(const FailureExits& failures, const std::string& name) {
  fail_message(failures, failure_status(Failure::kMemberTooShort),
               failure_text(Failure::kMemberTooShort, {printable(name)}));
}

}  // namespace kippa
