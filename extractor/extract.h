// Member extraction: the walk under mapped names, the output file and its
// time, and the member's line in the map file.
//
// Member names come from the archive and never choose where files land
// outside the start directory: a drive part and a leading separator are
// removed from the walk and the mapped path (with one warning per run for
// each), and a member with a ".." component is skipped whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extractor/extractor.h"
#include "extractor/member.h"

namespace kippa {

constexpr std::size_t kMaxMappedPath = 255;

// Parts of a member name, viewed in place.
struct SplitPath {
  bool drive_found = false;
  bool directory_found = false;
  std::string_view drive_part;      // up to and including the first colon
  std::string_view directory_part;  // up to and including the last separator
};

// Splits a member name into its drive part and directory part.
SplitPath split_path(std::string_view name);

// The last non-empty run between backslashes and slashes of the whole
// name, drive part included; empty when the name has none.
std::string base_name(const std::string& name);

MemberPlan plan_member(const MemberRecord& member, int dir_name_length);

// The same into `plan`, whose memory is reused from member to member.
void plan_member(const MemberRecord& member, int dir_name_length, MemberPlan& plan);

// The DOS packed time and date words of the member's time. Years before
// 1980 give 1980-01-01 00:00:00, years after 2107 the last time of 2107.
std::uint16_t dos_time_word(const MemberRecord& member);
std::uint16_t dos_date_word(const MemberRecord& member);

// Extracts the current member when the run extracts; may end the run with
// status 30, 40 or 100.
void extract_member(Extractor& run, const std::string& start_directory);

}  // namespace kippa
