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

  // The signal (SIGINT, SIGTERM, SIGHUP, ...) that asked the run to end,
  // 0 while none has: a key pressed on the terminal is no signal.
  virtual int interrupting_signal() const { return 0; }

  // True once a second signal asked to end the run at once; reads and
  // writes of the platform then fail.
  virtual bool abort_requested() const { return false; }
};

}  // namespace platform
