// The writing of the tree: the start directory that every walk begins
// from, the map file, the current member's own file, and what extraction
// keeps from member to member. One per run.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "extractor/fail.h"
#include "extractor/naming/member_plan.h"
#include "extractor/tree/directory_times.h"
#include "extractor/tree/landings.h"
#include "extractor/tree/map_ledger.h"
#include "platform/disk.h"
#include "platform/output_stream.h"

namespace kippa {

// What extraction keeps from member to member.
struct ExtractionLog {
  bool warned_drive_part = false;
  bool warned_leading_separator = false;
  int skipped_members = 0;
  Landings landings;
  // The directory members' times, set at the end of the run; directories
  // whose time could not be set.
  DirectoryTimes directory_times;
  int untimed_directories = 0;
  // The mapped paths, up to and including the component, of the components
  // already warned of as no valid 8.3 name.
  std::unordered_set<std::string> warned_names;
  std::string checked_directories;   // the mapped directories checked last
  std::string recorded_directories;  // the landing of the directories recorded last
  // The mapped directories that the current directory stands in, below the
  // start directory; valid only while `walk_known` is set.
  std::vector<std::string> walked;
  bool walk_known = false;
  // The current member's plan, and the text of its map line; their memory
  // is reused from member to member.
  MemberPlan plan;
  std::string scratch;
  std::string walk_scratch;  // the current member's walk, for the map ledger
};

struct Extraction {
  Extraction(platform::FileSystem& file_system, platform::OutputStream& out,
             platform::OutputStream& err, const FailureExits& failures)
      : file_system(file_system), out(out), err(err), failures(failures), ledger(*this) {}

  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  platform::FileSystem& file_system;
  platform::OutputStream& out;
  platform::OutputStream& err;
  const FailureExits& failures;

  int dir_name_length = 8;
  bool keep_short_names = false;  // names DOS can hold are stored as they stand
  std::string map_path;           // as the command line gave it, for failure texts
  // Whether the file system is told each entry's archive name
  // (FileSystem::name_next), and the member's directories as the archive
  // names them, one for each of its mapped directories.
  bool archive_names = false;
  std::vector<std::string_view> archive_directories;
  std::unique_ptr<platform::TextWriter> map_stream;
  // The current member's own file while its data is copied; kNoHandle
  // for every other member, whose data is then read and dropped. Opened
  // and closed by extraction (extract.h) only.
  platform::Handle output_handle = platform::kNoHandle;
  std::string start_directory;
  // Held for the whole run: every walk starts from it, and the end of the
  // run returns to it, whatever happens to its path meanwhile.
  platform::Handle start_handle = platform::kNoHandle;
  ExtractionLog log;
  // The map lines not in the map file yet, and the files they name; what
  // a failure exit settles the map and the tree with.
  MapLedger ledger;
};

// A listing or a map line that could not be written ends the run as any
// other failed write does.
void check_writes(Extraction& extraction);

// A member was skipped, its warning given: the run ends with status 2.
inline void count_skipped_member(Extraction& extraction) { ++extraction.log.skipped_members; }

// The current directory may no longer stand where the last walk left it:
// the next walk begins from the start directory.
inline void forget_walk(Extraction& extraction) { extraction.log.walk_known = false; }

}  // namespace kippa
