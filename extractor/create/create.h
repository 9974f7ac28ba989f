// The way back: a tar archive of the tree under the current directory (or
// a directory named, or a FAT image's volume), under the archive names that
// the map gives the DOS names.
#pragma once

#include <optional>
#include <string>

#include "extractor/fail.h"
#include "platform/disk.h"
#include "platform/output_stream.h"
#include "platform/tree_files.h"

namespace kippa {

struct CreateRequest {
  std::string archive_path;             // NEW; "-" is standard output
  std::string map_path;                 // read, never written
  std::optional<std::string> old_path;  // the original archive, for its header values
  // The tree's directory, a host path; the current directory when absent.
  // The other paths are taken from the current directory all the same.
  std::optional<std::string> directory;
  // The FAT image whose volume is the tree instead, a host path; a map
  // path that begins with "::" is then a file in the image.
  std::optional<std::string> image_path;
};

struct CreatePlatform {
  platform::TreeFiles& tree;
  platform::FileSystem& file_system;  // the map and the original archive are read through it
  platform::OutputStream& err;
  FailureExits& failures;
};

// Writes the archive and says what happened on the error stream:
//  - the map's lines in order: a directory line whose directory is there
//    gives a directory member; a file line whose file is there, a file
//    member of the file's bytes; the mapped path is looked up as DOS reads
//    names (case-blind, each part cut to 8 and 3), and a line whose file
//    is gone is warned of; a line whose mapped path is absolute or climbs
//    out with "..", or that has none, is skipped with a warning, nothing
//    of it read;
//  - then every file and directory that no line named, under its parent's
//    archive name and its own name, each warned of; symbolic links and
//    what is neither file nor directory are left out, each warned of;
//  - "\nprocessed N file(s).\n" (the members written) and the count of
//    unchanged, changed, added and gone with the original archive, of
//    members from the map, added and gone without.
// With the original archive, a member whose file still holds the member's
// bytes (a link's: its target) is written with the member's header; a
// changed one keeps the member's mode and owner; a directory takes its
// member's header. Without it, files are 0644, directories 0755, owner 0.
// NEW is written beside its path and put in place at the end, whole.
// Returns 2 when a line's file was gone or a line was skipped (or a file
// shrank as it was read, or a directory lay too deep to list), 0
// otherwise; failures and interrupts end the run through the failure
// exits.
int create_archive(const CreatePlatform& platform, const CreateRequest& request);

}  // namespace kippa
