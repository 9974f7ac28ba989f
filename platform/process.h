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

 protected:
  virtual void end(int status) = 0;
};

}  // namespace platform
