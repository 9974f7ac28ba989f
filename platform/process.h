// Process exit.
//
// Abstract so that tests can replace it: a fake exit throws, so that a
// failure path can be checked in-process.
#pragma once

#include <cstdlib>

#include "platform/output_stream.h"

namespace platform {

class Process {
 public:
  virtual ~Process() = default;

  // Ends the process with `status`, of which the low 8 bits reach the
  // caller. Output streams are flushed and the terminal is given back.
  [[noreturn]] void exit(int status) {
    end(status);
    std::abort();  // end() never returns; a fake ends by throwing.
  }

  // Ends the process as a write to a closed pipe ends a program that does
  // not ignore it: quietly, by SIGPIPE (status 141 as shells count it), the
  // terminal given back first.
  [[noreturn]] void exit_by_broken_pipe() {
    end_by_broken_pipe();
    std::abort();
  }

 protected:
  virtual void end(int status) = 0;
  // Where there are no signals: the status that SIGPIPE gives.
  virtual void end_by_broken_pipe() { end(128 + 13); }
};

}  // namespace platform
