// Where a member's directories and file are stored so that DOS tells
// them apart from every other member's (tree/landings.h has what holds
// each landing): a file whose mapped path DOS reads as another member's
// file, a directory or a device is stored as the first free variant
// (mapfile/dos_names.h), with a warning naming both; the same name again
// replaces its own file. What each check reads back is bounded, whatever
// the size of the archive.
#pragma once

#include "extractor/member.h"
#include "extractor/naming/member_plan.h"
#include "extractor/tree/extraction.h"

namespace kippa {

// Makes each directory of `plan` whose name DOS reads as a device the
// variant that every member below it goes to, chosen (and warned of) for
// the first such member. False when no variant fits within the limits of a
// mapped path.
bool place_directories(Extraction& extraction, const MemberRecord& member, MemberPlan& plan);

// Makes the file of `plan` its mapped name where that is free or holds a
// file of the same archive name, which it replaces; else the variant that
// the same name got before there, or the first free one, and a warning.
// False when no variant fits within the limits of a mapped path.
bool place_file(Extraction& extraction, const MemberRecord& member, MemberPlan& plan);

// Records the landings of the member's directories, which its walk entered
// or made: no file lands there. Those of the member before are not recorded
// again.
void record_directories(Extraction& extraction, const MemberPlan& plan);

// Records that the member's file holds its landing; its map line is the
// next one.
void record_file(Extraction& extraction, const MemberRecord& member, const MemberPlan& plan);

}  // namespace kippa
