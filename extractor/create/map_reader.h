// The lines of the map, read a piece at a time: the map is never held
// whole, however many lines it has.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kippa {

// A map line longer than this is no line that kippa wrote (a mapped path
// holds at most 255 characters, an archive path far less than this).
constexpr std::size_t kLongestMapLine = 64 * 1024;

class MapReader {
 public:
  // Reads the map through `read`, which gives up to the count of bytes
  // asked for, 0 at the end, -1 on failure.
  using Read = std::function<long(void* buffer, std::size_t count)>;
  explicit MapReader(Read read);

  // The next line without its line end (LF or CR LF); false at the end of
  // the file, and when a read fails (failed() then tells). A line longer
  // than kLongestMapLine is given cut there, with `too_long` set.
  bool next(std::string& line, bool& too_long);

  bool failed() const { return failed_; }

 private:
  Read read_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace kippa
