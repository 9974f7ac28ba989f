// Member extraction: the walk under mapped names, the member's file and
// its time, and the member's line in the map file.
//
// A drive part and a leading separator removed from member names are
// warned of once per run each, and a member with a ".." component is
// skipped whole (naming/member_plan.h). Every walk starts from the start
// directory's handle, never from its path.
#pragma once

#include <string>
#include <vector>

#include "extractor/archive/archive_reader.h"
#include "extractor/member.h"
#include "extractor/tree/extraction.h"
#include "extractor/tree/member_files.h"

namespace kippa {

// Enters the directories of `directories` from the start directory (or
// from where the last walk ended, when that lies on the way), making those
// that are missing; may end the run with status 30.
void walk_to(Extraction& extraction, MemberFiles& files,
             const std::vector<std::string>& directories);

// Extracts `member`: makes its directories and, for a file member whose
// file `files` does not take, opens its file as the output handle; writes
// its map line. May end the run with status 30 or 40.
void extract_member(Extraction& extraction, MemberFiles& files, const MemberRecord& member);

// Gives every directory member's directory its member's time, once every
// file is made: a directory that cannot be reached or dated is warned of
// and counted. Leaves the current directory where the last walk ended.
void set_directory_times(Extraction& extraction);

// Moves over the data region of the reader's current member: into the
// member's own file, the output handle, or the sink of the file that
// `files` took, or read and dropped (archive/block_reader.h has the
// rules). A write that fails ends the run (file_sink.h).
void write_member_data(Extraction& extraction, MemberFiles& files, ArchiveReader& reader);

// Closes the member's file, if it has one, with the member's time; a time
// that cannot be set ends the run with status 100.
void finish_member(Extraction& extraction, MemberFiles& files, const MemberRecord& member);

}  // namespace kippa
