// The archive as it is written: its file beside the path it is meant for
// (or standard output), the compressor its name asks for, and the end that
// puts it in place. A failure ends the run through the failure exits and
// removes the half-written file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extractor/create/byte_sink.h"
#include "extractor/create/tar_writer.h"
#include "extractor/fail.h"
#include "platform/tree_files.h"

namespace kippa {

class ArchiveOutput {
 public:
  // Creates the file for `path` ("-" is standard output); status 3 when
  // it cannot be. `id` receives the new file's identity (unknown for
  // standard output).
  ArchiveOutput(platform::TreeFiles& tree, FailureExits& failures, const std::string& path,
                platform::FileId& id);
  ~ArchiveOutput();

  ArchiveOutput(const ArchiveOutput&) = delete;
  ArchiveOutput& operator=(const ArchiveOutput&) = delete;

  // Writes `count` bytes; a failure ends the run with status 5 (4 when the
  // compressor runs out of memory).
  void write(const void* data, std::size_t count);
  void write_header(const MemberHeader& header);
  // The zeros that fill out the last block of `size` bytes of data.
  void pad(std::uint64_t size);
  void write_zeros(std::uint64_t count);

  // Writes the end of the archive, ends the compressed stream and puts the
  // file in place.
  void finish();

 private:
  class RemoveOnFailure;
  [[noreturn]] void fail(int status, const std::string& why);

  platform::TreeFiles& tree_;
  FailureExits& failures_;
  const std::string& path_;
  platform::Handle file_ = platform::kNoHandle;
  std::unique_ptr<ByteSink> file_sink_;
  std::unique_ptr<ByteSink> compressor_;
  ByteSink* sink_ = nullptr;
  std::unique_ptr<RemoveOnFailure> remove_on_failure_;
  std::uint64_t written_ = 0;
};

}  // namespace kippa
