// The lines of the map, read a piece at a time: the map is never held
// whole, however many lines it has.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace kippa {

// A map line longer than this is no line that kippa wrote (a mapped path
// holds at most 255 characters, an archive path far less than this).
constexpr std::size_t kLongestMapLine = 64 * 1024;

class MapReader {
 public:
  MapReader(platform::FileSystem& file_system, platform::Handle map);

  // The next line without its line end (LF or CR LF); false at the end of
  // the file, and when a read fails (failed() then tells). A line longer
  // than kLongestMapLine is given cut there, with `too_long` set.
  bool next(std::string& line, bool& too_long);

  bool failed() const { return failed_; }

 private:
  platform::FileSystem& file_system_;
  platform::Handle map_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace kippa
