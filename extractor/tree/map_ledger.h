// The map lines that are not in the map file yet, each with the file it
// names, so that a run whose map could not take them leaves no file that
// no line names: the map is the only record of what was made.
//
// A line is in the file once the map writer has written it out
// (TextWriter::written_out()); until then it is held here, from its
// member's extraction on. So only the lines that the map writer holds, and
// those of the members in flight, are here at once.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "extractor/fail.h"
#include "platform/disk.h"

namespace kippa {

struct Extraction;

class MapLedger final : public AfterFailure {
 public:
  explicit MapLedger(Extraction& extraction) : extraction_(extraction) {}

  // The member's line was written into the map from `start` to `end`; it
  // names the file walked to from the start directory through `walk` (the
  // mapped directories and the file, each followed by a backslash but the
  // last), or no file, a directory line, where `walk` is empty.
  void add_line(std::uint64_t start, std::uint64_t end, std::string_view walk);

  void lose_file(const std::string& mapped_path) override;

  // After a failure: the file of the member in hand that failed goes, with
  // its line; the map's lines are written out; where the map could not take
  // them all, it is cut back to its last whole line, and the files of the
  // lines past it are removed. The text tells the map's failure (unless the
  // run's failure was the map's own) and the files removed.
  std::string after_failure() override;

  // The text of a failed map: "kippa: cannot write the map file MAP" and
  // its DOS Error line. The failure exits take it as told.
  std::string map_failure_text();

 private:
  // A line, and where its walk stands in walks_ (counted from the first
  // byte ever held there); a walk of no bytes for none, or once its file
  // was dealt with.
  struct Line {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t walk_at;
    std::uint32_t walk_size;
  };

  std::string_view walk_of(const Line& line) const {
    return std::string_view(walks_).substr(static_cast<std::size_t>(line.walk_at - walks_from_),
                                           line.walk_size);
  }

  // Removes the file of `line`; whether it was there to remove.
  bool remove(const Line& line);

  Extraction& extraction_;
  std::deque<Line> lines_;  // oldest first
  // The walks of the lines, one after another in one string, whose memory
  // the lines to come reuse.
  std::string walks_;
  std::uint64_t walks_from_ = 0;  // of the bytes ever held, those dropped
  // Where the map is to end after a failure: at the start of the lost
  // file's line, else where it stands.
  bool lost_ = false;
  std::uint64_t lost_start_ = 0;
  bool map_failure_told_ = false;
};

}  // namespace kippa
