// The member's plan: the mapped names of its directories and file, the
// path that the map file records and where its file lands, or why it is
// skipped.
//
// Member names come from the archive and never choose where files land
// outside the start directory: a drive part and a leading separator are
// removed from the walk and the mapped path, and a member with a ".."
// component is skipped whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/member.h"
#include "mapfile/map_line.h"

namespace kippa {

constexpr std::size_t kMaxMappedPath = mapfile::kLongestMappedPath;

// Why a member is not extracted, if it is not.
enum class Skip { kNone, kClimbsOut, kNoFile, kPathTooLong, kMapFile, kLineBreak };

// What extraction does for one member.
struct MemberPlan {
  std::string removed_drive;             // the drive part taken off, or empty
  char removed_separator = 0;            // the leading separator taken off, or 0
  std::vector<std::string> directories;  // mapped names to enter or make
  std::string file;                      // mapped base name; empty for a directory
  std::string mapped_path;               // what the map file records
  Skip skip = Skip::kNone;
  // Where the file lands, as the DOS file system that the tree is for
  // tells files apart: the mapped path less its "." components, ASCII
  // letters in upper case. Its hash, and the hash of its directories' part
  // (up to and including the last backslash).
  std::string landing;
  std::uint64_t landing_hash = 0;
  std::uint64_t directory_hash = 0;
  std::uint64_t directories_hash_state = 0;  // for the landing's hash

  // The directory part that `directories` were mapped from, with which
  // limit, and what they gave: the next member in the same directories
  // maps only its own name.
  std::string mapped_from;
  int mapped_limit = 0;
  bool mapped_keeping = false;
  bool directories_climb = false;
  std::size_t directories_path_size = 0;     // of mapped_path
  std::size_t directories_landing_size = 0;  // of landing
};

// With `keep_short_names`, a component that DOS can hold as it stands
// (mapfile::is_short_name) is stored so; every other one is mapped.
MemberPlan plan_member(const MemberRecord& member, int dir_name_length,
                       bool keep_short_names = false);

// The same into `plan`, whose memory (and the directories mapped for the
// member before) is reused from member to member.
void plan_member(const MemberRecord& member, int dir_name_length, MemberPlan& plan,
                 bool keep_short_names = false);

// The warning that a member named `name` is skipped for `skip`.
std::string skip_text(const std::string& name, Skip skip);

// Whether `name` is a name that DOS can use: at most 8 characters, then
// at most a full stop and 3 more, none of them a blank, a byte outside
// printable ASCII or a character DOS forbids. "." and ".." are.
bool is_dos_83_name(std::string_view name);

}  // namespace kippa
