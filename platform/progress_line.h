// A line on the terminal that shows how far a long run has come.
//
// Abstract so that tests can replace it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/disk.h"

namespace platform {

// How far the reading of a file has come.
struct ProgressFigures {
  std::uint64_t bytes_read = 0;  // the file's read position; 0 where it has none
  std::uint64_t size = 0;        // its size where it is a regular file, else 0
  double seconds = 0;            // since the line was started
};

class ProgressLine {
 public:
  // The text of the line, made on a thread of the progress line's own:
  // it may read only what that thread may (atomics, the figures given).
  using Text = std::function<std::string(const ProgressFigures&)>;

  virtual ~ProgressLine() = default;

  // Shows the line about `file` where standard error is a terminal and the
  // process is in its foreground: from a second on, redrawn a few times a
  // second, erased before anything else is written there (and the open
  // output line written again where the output shares the terminal).
  // Elsewhere it shows nothing.
  virtual void start(Handle file, Text text) = 0;

  // Erases the line and shows it no more.
  virtual void stop() = 0;
};

}  // namespace platform
