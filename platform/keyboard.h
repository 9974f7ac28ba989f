// The keyboard as the programs see it.
//
// Abstract so that tests can replace it.
#pragma once

namespace platform {

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // True when a key is waiting; never waits.
  virtual bool key_waiting() = 0;

  // Reads one key code without echo, waiting for it. An extended key gives
  // 0, and its scan code at the next call.
  virtual int read_key() = 0;
};

}  // namespace platform
