// The times of the directory members, kept until nothing more is written
// into their directories: a file made in a directory changes its time, so
// the times are set at the end of the run, after the last file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kippa {

class DirectoryTimes {
 public:
  struct Entry {
    std::string directories;  // the mapped names, each followed by a backslash
    std::uint16_t time_word = 0;
    std::uint16_t date_word = 0;
  };

  // Records that the directory whose mapped names are `directories` (each
  // followed by a backslash, as the map has them) gets these DOS packed
  // words. A later member of the same directory wins; one entry a
  // directory.
  void record(std::string_view directories, std::uint16_t time_word, std::uint16_t date_word);

  // In the order the directories were first recorded.
  const std::deque<Entry>& entries() const { return entries_; }

 private:
  // A deque: its entries stay put, so the index may name their paths.
  std::deque<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace kippa
