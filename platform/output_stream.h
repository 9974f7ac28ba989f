// The output and error streams of the programs, and the printf-style
// formatting of what is written to them.
//
// Abstract so that tests can replace them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;

  // The system's error number of the first write that failed, 0 while none
  // has: the text of a failed write is dropped, and the program decides
  // whether that ends its run.
  virtual int write_error() const { return 0; }

  // True when the stream goes to a terminal, where control characters of
  // outside text must not reach it raw.
  virtual bool is_terminal() const { return false; }
};

// printf-style formatting into a std::string; never truncates.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
