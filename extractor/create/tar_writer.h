// The headers of the archive that kippa writes: POSIX ustar, with a pax
// extended header in front of a member whose name, link name, owner names,
// ids, size or time ustar cannot hold, or holds only in part.
#pragma once

#include <cstdint>
#include <string>

#include "extractor/member.h"

namespace kippa {

// The ustar type flags that are written, besides the directory's and the
// pax header's (member.h).
constexpr char kTypeRegular = '0';
constexpr char kTypeHardLink = '1';
constexpr char kTypeSymbolicLink = '2';

// Whether a member of `type` has its data after its header, as a file's.
inline bool carries_data(char type) { return type == kTypeRegular || type == '\0' || type == '7'; }

inline bool is_link(char type) { return type == kTypeHardLink || type == kTypeSymbolicLink; }

// What a member's header says. A directory's name ends in "/".
struct MemberHeader {
  std::string name;
  char type = kTypeRegular;
  std::uint32_t mode = 0644;
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
  std::string uname;
  std::string gname;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  // The time as a pax record gave it, fraction and all, written as such
  // when not empty.
  std::string mtime_text;
  std::string link_name;
  std::uint64_t dev_major = 0;
  std::uint64_t dev_minor = 0;
};

// The header blocks of `member`: a pax header (its own header block and its
// records, padded to whole blocks) where one is needed, then the ustar
// block. The member's data, padded to whole blocks, is the caller's.
std::string header_blocks(const MemberHeader& member);

// One record "LEN key=value\n" of a pax header, LEN counting the whole
// record, its own digits included.
std::string pax_record(const std::string& key, const std::string& value);

// The two zero blocks that end an archive, and the zeros that fill the
// archive's last record of 20 blocks, as tar writes it: `written` is how
// many bytes came before.
std::string archive_end(std::uint64_t written);

}  // namespace kippa
