// The keyboard as the programs see it.
//
// Abstract so that tests can replace it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Scan codes of the PC keyboard's extended keys: what read_key() gives
// after a 0. The cursor and editing keys share their codes with the
// numeric keypad keys that stand for them.
enum ScanCode : int {
  // Alt with a key that has no code of its own here: Esc followed at
  // once by a byte that is no key sequence, nor a letter or a digit.
  kAltOther = 1,
  kCtrlAt = 3,  // Ctrl-@ (byte 0)
  kAltQ = 16,
  kAltW,
  kAltE,
  kAltR,
  kAltT,
  kAltY,
  kAltU,
  kAltI,
  kAltO,
  kAltP,
  kAltA = 30,
  kAltS,
  kAltD,
  kAltF,
  kAltG,
  kAltH,
  kAltJ,
  kAltK,
  kAltL,
  kAltZ = 44,
  kAltX,
  kAltC,
  kAltV,
  kAltB,
  kAltN,
  kAltM,
  kF1 = 59,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kHome = 71,
  kUp = 72,
  kPageUp = 73,
  kLeft = 75,
  kCenter = 76,  // keypad 5
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPageDown = 81,
  kInsert = 82,
  kDelete = 83,
  kAlt1 = 120,
  kAlt2,
  kAlt3,
  kAlt4,
  kAlt5,
  kAlt6,
  kAlt7,
  kAlt8,
  kAlt9,
  kAlt0,
  kF11 = 133,
  kF12 = 134,
};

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

  // The text that the first interrupting signal writes on the error
  // stream there and then, as the run has it in hand now; empty writes
  // nothing.
  virtual void set_interrupt_text(std::string_view text) { (void)text; }

  // A signal's name, as "SIGINT".
  virtual std::string signal_name(int signal_number) const {
    return "signal " + std::to_string(signal_number);
  }
};

}  // namespace platform
