/*
 * Cuts a stream of pieces into lines; what is left of a piece after a line's end waits in the
 * buffer for the next call.
 */
#include "extractor/create/map_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kippa {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

void drop_carriage_return(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

MapReader::MapReader(Read read) : read_(std::move(read)), buffer_(kChunk) {}

bool MapReader::next(std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  bool any = false;
  for (;;) {
    if (start_ == end_) {
      const long got = read_(buffer_.data(), buffer_.size());
      if (got < 0) failed_ = true;
      if (got <= 0) {
        // A last line without LF is still given, but a failed read gives none, even with part of a
        // line gathered.
        drop_carriage_return(line);
        return any && !failed_;
      }
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    any = true;
    const char* from = buffer_.data() + start_;
    const void* found = std::memchr(from, '\n', end_ - start_);
    const std::size_t length =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - from)
                         : end_ - start_;
    // With 65000 characters held, a piece of 1000 adds only 536. The rest is still passed over, so
    // the next call starts at the next line.
    const std::size_t room = kLongestMapLine - std::min(line.size(), kLongestMapLine);
    if (length > room) too_long = true;
    line.append(from, std::min(length, room));
    start_ += length;
    if (found != nullptr) {
      ++start_;
      drop_carriage_return(line);
      return true;
    }
  }
}

}  // namespace kippa
