// The keys of a terminal as the PC keyboard gives them.
//
// Terminals send most keys as one byte and the others as sequences that
// begin with Esc; the decoder turns those bytes into the key codes that
// Keyboard::read_key() hands out. It never reads nor waits itself: the
// caller feeds it the bytes that came and tells it when none came in time,
// so that the whole of it can be tried without a terminal.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace platform {

struct KeySequence {
  std::string bytes;
  ScanCode code;
};

// The sequences that common terminals send whatever their terminfo entry
// says: the cursor keys in both cursor modes, the editing keys, the
// function keys, the Linux console's function keys and the numeric keypad
// in application mode.
const std::vector<KeySequence>& common_key_sequences();

// Cursor, page, Home, End, Ins, Del, function and numeric keypad keys, and
// Alt with a letter or digit, give 0 followed by their scan code. Alt with
// any other key (Esc followed at once by a byte that begins no sequence)
// gives 0 and kAltOther, a key that nothing acts on. A complete sequence
// that names no key is dropped whole, as is one that is still unfinished
// when the wait runs out or grows longer than any key's. A lone Esc gives
// 27 once the wait has run out. Ctrl-@ gives 0 and 3, DEL (127) gives 8,
// and the keypad's own keys in application mode give their characters.
class KeyDecoder {
 public:
  // How long a terminal may take between the bytes of one key.
  static constexpr int kEscapeWaitMs = 25;

  // `sequences` are tried before the common ones: those of the terminal's
  // own entry.
  explicit KeyDecoder(std::vector<KeySequence> sequences = {});

  // One byte from the terminal.
  void feed(unsigned char byte);

  // No byte came within kEscapeWaitMs of the last: what is held is taken
  // as it stands.
  void time_out();

  // True while bytes are held that the next byte may complete; the caller
  // then waits at most kEscapeWaitMs for it and calls time_out() when it
  // does not come.
  bool waiting() const { return !held_.empty(); }

  bool has_code() const { return !codes_.empty(); }

  // The next key code; only when has_code().
  int take_code();

 private:
  void decode(bool timed_out);
  void decode_sequence(const std::string& sequence);
  void extended(int scan_code);

  std::vector<KeySequence> sequences_;
  std::string held_;
  std::deque<int> codes_;
};

}  // namespace platform
