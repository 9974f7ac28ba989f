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

#include "extractor/fail.h"
#include "platform/disk.h"

namespace kippa {

struct Extraction;

class MapLedger final : public AfterFailure {
 public:
  explicit MapLedger(Extraction& extraction) : extraction_(extraction) {}

  // The member's line was written into the map from `start` to `end`; it
  // names the file `mapped_path` (empty for a directory line), walked to
  // from the start directory through `walk` (the mapped directories and
  // the file, each followed by a backslash but the last).
  void add_line(std::uint64_t start, std::uint64_t end, const std::string& mapped_path,
                const std::string& walk);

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
  struct Line {
    std::uint64_t start;
    std::uint64_t end;
    std::string mapped_path;  // empty: no file of this run's to remove
    std::string walk;
  };

  // Removes the file of `line`; whether it was there to remove.
  bool remove(const Line& line);

  Extraction& extraction_;
  std::deque<Line> lines_;  // oldest first
  // Where the map is to end after a failure: at the start of the lost
  // file's line, else where it stands.
  bool lost_ = false;
  std::uint64_t lost_start_ = 0;
  bool map_failure_told_ = false;
};

}  // namespace kippa
