/*
 * Feeds bytes to a KeyDecoder as a terminal would send them and compares the key codes that come
 * out with expected lists. decode() is the common path: it feeds a chunk byte by byte, turns an
 * empty chunk into time_out(), and drains the ready codes after each chunk. The table tests give
 * each row a new decoder, so an unfinished sequence in one row cannot reach the next. One test
 * holds the first table against the decoder's own list; the last two cover sequences given to the
 * constructor and the state that waiting() reports.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace platform;

// What a terminal sends: chunks of bytes that come at once, and kWait
// where no byte comes within the wait.
const std::string kWait;

// One table row: the chunks to feed and the codes that must come out, in order. A plain key is one
// code; an extended key is two, 0 and then its scan code.
struct Case {
  const char* name;
  std::vector<std::string> input;
  std::vector<int> codes;
};

// The decoder is the caller's, so codes and half-read sequences from before the call count too:
// the last test feeds four bytes itself and calls this with no input just to collect the codes.
std::vector<int> decode(KeyDecoder& decoder, const std::vector<std::string>& input) {
  std::vector<int> codes;
  // One key can leave two codes and one chunk can hold several keys, so this loops until the
  // decoder has none left.
  auto take = [&] {
    while (decoder.has_code()) codes.push_back(decoder.take_code());
  };
  for (const std::string& chunk : input) {
    if (chunk.empty()) decoder.time_out();
    // Plain char may be signed, and then 0xe9 would arrive as -23 and not as 233.
    for (char byte : chunk) decoder.feed(static_cast<unsigned char>(byte));
    take();
  }
  // Nothing more comes.
  if (decoder.waiting()) decoder.time_out();
  // Collects what the closing time_out() released: for "x\033" the x is taken in the loop, but the
  // 27 comes out here.
  take();
  EXPECT_FALSE(decoder.waiting());
  return codes;
}

// The two codes that a key without a character gives: Up is {0, kUp}.
std::vector<int> extended(ScanCode code) { return {0, code}; }

// Every sequence that the decoder knows without a terminfo entry, and the
// key it is.
const Case kSequences[] = {
    {"Up", {"\033[A"}, extended(kUp)},
    {"Up, cursor mode", {"\033OA"}, extended(kUp)},
    {"Down", {"\033[B"}, extended(kDown)},
    {"Down, cursor mode", {"\033OB"}, extended(kDown)},
    {"Right", {"\033[C"}, extended(kRight)},
    {"Right, cursor mode", {"\033OC"}, extended(kRight)},
    {"Left", {"\033[D"}, extended(kLeft)},
    {"Left, cursor mode", {"\033OD"}, extended(kLeft)},
    {"Home", {"\033[H"}, extended(kHome)},
    {"Home, cursor mode", {"\033OH"}, extended(kHome)},
    {"Home, editing keys", {"\033[1~"}, extended(kHome)},
    {"Home, rxvt", {"\033[7~"}, extended(kHome)},
    {"End", {"\033[F"}, extended(kEnd)},
    {"End, cursor mode", {"\033OF"}, extended(kEnd)},
    {"End, editing keys", {"\033[4~"}, extended(kEnd)},
    {"End, rxvt", {"\033[8~"}, extended(kEnd)},
    {"PgUp", {"\033[5~"}, extended(kPageUp)},
    {"PgDn", {"\033[6~"}, extended(kPageDown)},
    {"Ins", {"\033[2~"}, extended(kInsert)},
    {"Del", {"\033[3~"}, extended(kDelete)},
    {"keypad 5", {"\033[E"}, extended(kCenter)},
    {"keypad 5, cursor mode", {"\033OE"}, extended(kCenter)},
    {"keypad 5, Linux console", {"\033[G"}, extended(kCenter)},
    {"F1", {"\033OP"}, extended(kF1)},
    {"F2", {"\033OQ"}, extended(kF2)},
    {"F3", {"\033OR"}, extended(kF3)},
    {"F4", {"\033OS"}, extended(kF4)},
    {"F1, vt220", {"\033[11~"}, extended(kF1)},
    {"F2, vt220", {"\033[12~"}, extended(kF2)},
    {"F3, vt220", {"\033[13~"}, extended(kF3)},
    {"F4, vt220", {"\033[14~"}, extended(kF4)},
    {"F1, Linux console", {"\033[[A"}, extended(kF1)},
    {"F2, Linux console", {"\033[[B"}, extended(kF2)},
    {"F3, Linux console", {"\033[[C"}, extended(kF3)},
    {"F4, Linux console", {"\033[[D"}, extended(kF4)},
    {"F5, Linux console", {"\033[[E"}, extended(kF5)},
    {"F5", {"\033[15~"}, extended(kF5)},
    {"F6", {"\033[17~"}, extended(kF6)},
    {"F7", {"\033[18~"}, extended(kF7)},
    {"F8", {"\033[19~"}, extended(kF8)},
    {"F9", {"\033[20~"}, extended(kF9)},
    {"F10", {"\033[21~"}, extended(kF10)},
    {"F11", {"\033[23~"}, extended(kF11)},
    {"F12", {"\033[24~"}, extended(kF12)},
    {"keypad 7", {"\033Ow"}, extended(kHome)},
    {"keypad 8", {"\033Ox"}, extended(kUp)},
    {"keypad 9", {"\033Oy"}, extended(kPageUp)},
    {"keypad 4", {"\033Ot"}, extended(kLeft)},
    {"keypad 5, application mode", {"\033Ou"}, extended(kCenter)},
    {"keypad 6", {"\033Ov"}, extended(kRight)},
    {"keypad 1", {"\033Oq"}, extended(kEnd)},
    {"keypad 2", {"\033Or"}, extended(kDown)},
    {"keypad 3", {"\033Os"}, extended(kPageDown)},
    {"keypad 0", {"\033Op"}, extended(kInsert)},
    {"keypad full stop", {"\033On"}, extended(kDelete)},
};

// Bytes that are plain keys, Alt combinations, or sequences that must vanish. An octal escape ends
// after three digits, so "\0331" is Esc and then the digit 1. The strings with a zero byte are
// built with a length, since a plain literal would end at it. In the row with 17 digits the x
// comes out as an ordinary key, which shows that the decoder had given the sequence up before
// reaching it.
const Case kOtherInput[] = {
    {"ordinary keys", {"a\r\t~\003"}, {'a', '\r', '\t', '~', 3}},
    {"bytes above 127", {"\xe9\xff"}, {0xe9, 0xff}},
    {"Ctrl-@", {std::string(1, '\0')}, extended(kCtrlAt)},
    {"DEL is Backspace", {"\177"}, {8}},
    {"keypad Enter", {"\033OM"}, {'\r'}},
    {"keypad operators and equals", {"\033Oj\033Ok\033Om\033Oo\033OX"}, {'*', '+', '-', '/', '='}},
    {"a lone Esc, once the wait has run out", {"\033", kWait}, {27}},
    {"Esc at the end of the input", {"x\033"}, {'x', 27}},
    {"two lone Esc", {"\033", kWait, "\033", kWait}, {27, 27}},
    {"Alt with a letter", {"\033x"}, extended(kAltX)},
    {"Alt with a capital letter", {"\033Q"}, extended(kAltQ)},
    {"Alt with each letter row's ends",
     {"\033q\033p\033a\033l\033z\033m"},
     {0, kAltQ, 0, kAltP, 0, kAltA, 0, kAltL, 0, kAltZ, 0, kAltM}},
    {"Alt with digits", {"\0331\0339\0330"}, {0, kAlt1, 0, kAlt9, 0, kAlt0}},
    {"Alt-O when nothing follows", {"\033O", kWait}, extended(kAltO)},
    {"Alt-Enter does nothing, nor is Esc or Enter", {"\033\r"}, extended(kAltOther)},
    {"Alt with a sign", {"\033-"}, extended(kAltOther)},
    {"Alt-Esc", {"\033\033"}, extended(kAltOther)},
    {"Alt with a byte above 127", {"\033\xe9"}, extended(kAltOther)},
    {"Alt with Ctrl-@", {std::string("\033\0", 2)}, extended(kAltOther)},
    {"Alt-[ when nothing follows", {"\033[", kWait}, extended(kAltOther)},
    {"Alt-Enter, then a key", {"\033\rx"}, {0, kAltOther, 'x'}},
    {"a sequence in pieces", {"\033", "[", "6", "~"}, extended(kPageDown)},
    {"unknown sequences are dropped whole", {"\033[1;5B\033[99~\033OZ\033[[Zx"}, {'x'}},
    {"an unfinished sequence is dropped when the wait runs out", {"\033[1;5", kWait, "x"}, {'x'}},
    {"a sequence longer than any key's is dropped", {"\033[" + std::string(17, '1') + "x"}, {'x'}},
    {"keys after a sequence", {"\033[Bab\033[A"}, {0, kDown, 'a', 'b', 0, kUp}},
};

// Codes are compared as a whole list, so a stray Esc or a leftover letter fails the row just as a
// wrong key does.
TEST(KeyDecoder, EveryKnownSequenceGivesItsKey) {
  for (const Case& row : kSequences) {
    SCOPED_TRACE(row.name);
    KeyDecoder decoder;
    EXPECT_EQ(decode(decoder, row.input), row.codes);
  }
}

// A sequence added to the decoder's list without a row in kSequences fails here. Comparing
// input[0] is enough because each of those rows is a single chunk; whether the key is right is the
// test above's concern.
TEST(KeyDecoder, EveryCommonSequenceHasARowAbove) {
  for (const KeySequence& known : common_key_sequences()) {
    bool found = std::any_of(std::begin(kSequences), std::end(kSequences),
                             [&](const Case& row) { return row.input[0] == known.bytes; });
    // Esc is written out as text and the rest follows from index 1, so that the message does not
    // send a live sequence to the terminal.
    EXPECT_TRUE(found) << "no row for \\033" << known.bytes.substr(1);
  }
}

TEST(KeyDecoder, OtherBytesAndWaits) {
  for (const Case& row : kOtherInput) {
    SCOPED_TRACE(row.name);
    KeyDecoder decoder;
    EXPECT_EQ(decode(decoder, row.input), row.codes);
  }
}

// "\033[G" is keypad 5 in kSequences, yet the entry given here wins. "\033[A" is not among the
// entries and still gives Up, so they add to the common sequences and do not replace them.
TEST(KeyDecoder, TheTerminalsOwnSequencesComeFirst) {
  // A console whose entry gives PgDn a sequence that is keypad 5 elsewhere,
  // and F1 one that no common terminal sends.
  KeyDecoder decoder({{"\033[G", kPageDown}, {"\033[M", kF1}});
  EXPECT_EQ(decode(decoder, {"\033[G\033[M\033[A"}),
            (std::vector<int>{0, kPageDown, 0, kF1, 0, kUp}));
}

// waiting() tells a caller whether a time-out can still change anything. It must be false after a
// plain key, true from Esc through '[', and false again once 'A' completes Up.
TEST(KeyDecoder, WaitsOnlyWhileAKeyIsUnfinished) {
  KeyDecoder decoder;
  decoder.feed('a');
  EXPECT_FALSE(decoder.waiting());
  decoder.feed(27);
  EXPECT_TRUE(decoder.waiting());
  decoder.feed('[');
  EXPECT_TRUE(decoder.waiting());
  decoder.feed('A');
  EXPECT_FALSE(decoder.waiting());
  // Nothing was taken until now, so this also shows that finished codes queue up in order while
  // later bytes are being read.
  EXPECT_EQ(decode(decoder, {}), (std::vector<int>{'a', 0, kUp}));
}

}  // namespace
