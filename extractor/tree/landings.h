// What holds each landing of a run, as DOS tells files apart
// (naming/landing.h): a member's file, a directory that a walk entered or
// made, or a device; and, for a landing that was taken, which variant
// (mapfile/dos_names.h) the next member gets and which each name got.
//
// No name is held: a landing, a directory and a name are known by their
// 64-bit hashes, and a file's landing by the created-files table, whose
// holder is read back from the map file. Each variant costs an entry of a
// few words, each landing that was taken one more.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "extractor/tree/created_files.h"

namespace kippa {

struct Landings {
  // Whether the map file reads back; set before the first line.
  void set_lines_read_back(bool read_back) {
    reads_back = read_back;
    files.set_lines_read_back(read_back);
  }

  bool reads_back = true;
  // The members' files: where the map reads back, the table; where it
  // does not, each landing's hash with the hash of its latest member's
  // name.
  CreatedFiles files;
  std::unordered_map<std::uint64_t, std::uint64_t> unread_files;
  std::unordered_set<std::uint64_t> directories;
  // By the hash of a landing that was taken: the variant to try first.
  std::unordered_map<std::uint64_t, std::uint32_t> next_variant;
  // By the hash of a landing that was taken and a member's name: the
  // variant that the name got there.
  std::unordered_map<std::uint64_t, std::uint32_t> own_variant;
  // By the hash of the landing of a directory whose name DOS reads as a
  // device: the variant that every member below it goes to.
  std::unordered_map<std::uint64_t, std::uint32_t> directory_variant;
};

}  // namespace kippa
