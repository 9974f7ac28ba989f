// The stand-ins with which a fuzz target runs the extractor in-process:
// the process's end thrown as Exited, a keyboard that never has a key.
#pragma once

#include "platform/keyboard.h"
#include "platform/process.h"

namespace fuzz {

struct Exited {
  int status;
};

class ThrowingProcess final : public platform::Process {
 protected:
  void end(int status) override { throw Exited{status}; }
};

class NoKeyboard final : public platform::Keyboard {
 public:
  bool key_waiting() override { return false; }
  int read_key() override { return 0; }
};

}  // namespace fuzz
