// Process exit and the output streams.
//
// Abstract so that tests can replace them: a fake exit throws, so that a
// failure path can be checked in-process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
};

// printf-style formatting into a std::string; never truncates.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Process {
 public:
  virtual ~Process() = default;

  // Ends the process with `status`, of which the low 8 bits reach the
  // caller. Output streams are flushed and the terminal is given back.
  [[noreturn]] void exit(int status) {
    end(status);
    std::abort();  // end() never returns; a fake ends by throwing.
  }

 protected:
  virtual void end(int status) = 0;
};

}  // namespace platform
