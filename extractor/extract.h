// Member extraction: the walk under mapped names, the member's file and
// its time, and the member's line in the map file.
//
// Member names come from the archive and never choose where files land
// outside the start directory: a drive part and a leading separator are
// removed from the walk and the mapped path (with one warning per run for
// each), and a member with a ".." component is skipped whole. Every walk
// starts from the start directory's handle, never from its path.
#pragma once

#include <string>
#include <vector>

#include "extractor/extractor.h"
#include "extractor/member.h"

namespace kippa {

constexpr std::size_t kMaxMappedPath = 255;

MemberPlan plan_member(const MemberRecord& member, int dir_name_length);

// The same into `plan`, whose memory (and the directories mapped for the
// member before) is reused from member to member.
void plan_member(const MemberRecord& member, int dir_name_length, MemberPlan& plan);

// Appends `name` to a landing key, its ASCII letters in upper case.
void append_to_landing_key(std::string& key, std::string_view name);

// Enters the directories of `directories` from the start directory (or
// from where the last walk ended, when that lies on the way), making those
// that are missing; may end the run with status 30.
void walk_to(Extractor& run, const std::vector<std::string>& directories);

// The warning that a member named `name` is skipped for `skip`.
std::string skip_text(const std::string& name, Skip skip);

// Extracts the current member when the run extracts: makes its
// directories and, for a file member, opens its file as the run's output
// handle. May end the run with status 30 or 40.
void extract_member(Extractor& run);

// Closes the current member's file, if it has one, with the member's
// time; a time that cannot be set ends the run with status 100.
void finish_member(Extractor& run);

}  // namespace kippa
