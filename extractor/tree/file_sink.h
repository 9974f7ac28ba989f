// The member's own file as the sink of its data: the bytes the archive
// hands over are written into it at their offsets.
#pragma once

#include <cstdint>
#include <string_view>

#include "extractor/archive/data_sink.h"
#include "extractor/fail.h"
#include "platform/disk.h"

namespace kippa {

// Writes into `output`, the file of the member named `name` stored as
// `mapped_path`, whose names must outlive the sink. A write that fails
// ends the run with the file's failure (file_failures.h): one that takes
// no byte, or a seek or a size that cannot be set, as kWrite; one that
// takes fewer bytes than it was given, as kShort.
class FileSink final : public DataSink {
 public:
  FileSink(platform::FileSystem& file_system, const FailureExits& failures, platform::Handle output,
           std::string_view name, std::string_view mapped_path)
      : file_system_(file_system),
        failures_(failures),
        output_(output),
        name_(name),
        mapped_path_(mapped_path) {}

  // Seeks only where a piece does not follow the one before, or where a
  // piece of no bytes says where the next lands.
  void write_at(std::uint64_t offset, const unsigned char* bytes, std::size_t count) override;
  void set_size(std::uint64_t size) override;
  bool transfer_from(ArchiveSource& source, std::uint64_t count, std::uint64_t needed) override;

 private:
  [[noreturn]] void fail_writing() const;
  [[noreturn]] void fail_lost_while_writing() const;

  platform::FileSystem& file_system_;
  const FailureExits& failures_;
  platform::Handle output_;
  std::string_view name_;
  std::string_view mapped_path_;
  std::uint64_t next_ = 0;  // where the file's write position stands
};

}  // namespace kippa
