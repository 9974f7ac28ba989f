// The original archive of a tree, read once before the new one is
// written: each member's header values and a digest of its bytes, so that
// a file that still holds them is written back with the member's header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "extractor/create/tar_writer.h"
#include "extractor/fail.h"
#include "platform/disk.h"
#include "platform/output_stream.h"

namespace kippa {

// A 128-bit digest of a stream of bytes, taken in any pieces.
class ByteDigest {
 public:
  void add(const void* data, std::size_t count);
  std::array<std::uint64_t, 2> value() const;

 private:
  void mix(std::uint64_t word);

  std::uint64_t lanes_[2] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full};
  std::uint64_t count_ = 0;
  std::uint64_t pending_ = 0;
  int pending_bytes_ = 0;
};

struct OldMember {
  MemberHeader header;  // its size the member's real size
  std::array<std::uint64_t, 2> digest{};
};

class OldArchive {
 public:
  // Reads the archive at `path` ("-" is standard input) as extraction
  // reads it, compressed or not; its failures end the run as they end an
  // extraction. Of members that share a name the last counts, as it is the
  // one that extraction leaves.
  void read(platform::FileSystem& file_system, platform::OutputStream& err,
            const FailureExits& failures, const std::string& path);

  // The member named `name`, null when there is none.
  const OldMember* find(const std::string& name) const;

 private:
  std::unordered_map<std::string, OldMember> members_;
};

}  // namespace kippa
