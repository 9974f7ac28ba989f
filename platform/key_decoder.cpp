/*
 * Turns the bytes a terminal sends into key codes, queued one by one: a plain key gives one code,
 * an extended key a 0 and then its scan code. Bytes gather in held_ until they form a whole key;
 * between calls it is empty or holds an unfinished sequence that begins with Esc. Time decides
 * what bytes alone cannot, so the caller must report a pause through time_out(), after which
 * nothing is held.
 */
#include "platform/key_decoder.h"

#include <string_view>
#include <utility>

namespace platform {
namespace {

constexpr unsigned char kEsc = 27;
constexpr unsigned char kDel = 127;
constexpr int kBackspace = 8;
// Longer than any key's sequence, with its parameters.
constexpr std::size_t kLongestSequence = 18;

// Terminals send Alt with a key as Esc and that key. The PC keyboard has
// codes for Alt with a letter or a digit; any other key gets kAltOther.
int alt_scan_code(unsigned char byte) {
  // Codes run on along a keyboard row, so a letter's place in its row is added to the row's first
  // code: 'E' becomes 'e', at 2 in the first row, which gives kAltQ + 2.
  static constexpr std::string_view kLetterRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirstCodes[] = {kAltQ, kAltA, kAltZ};
  int lower = byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
  for (int row = 0; row < 3; ++row) {
    std::size_t at = kLetterRows[row].find(static_cast<char>(lower));
    if (lower != 0 && at != std::string_view::npos) return kFirstCodes[row] + static_cast<int>(at);
  }
  if (byte >= '1' && byte <= '9') return kAlt1 + (byte - '1');
  if (byte == '0') return kAlt0;
  return kAltOther;
}

// Where the sequence at the start of `held` ends (one past its last
// byte), or npos while it is unfinished. `held` starts with Esc and '['
// or 'O'. After "[" come parameters and intermediates up to a final byte;
// the Linux console's function keys put one letter after "[[".
std::size_t sequence_end(const std::string& held) {
  if (held[1] == 'O') return held.size() >= 3 ? 3 : std::string::npos;
  // Must come before the scan below: '[' is itself in the range of final bytes, so "\033[[A" would
  // end after three bytes and leave 'A' behind as a typed letter.
  if (held.size() >= 3 && held[2] == '[') return held.size() >= 4 ? 4 : std::string::npos;
  // In "\033[15~" the digits lie below 0x40 and '~' at index 4 ends the sequence, so the result is
  // 5.
  for (std::size_t at = 2; at < held.size(); ++at) {
    unsigned char byte = static_cast<unsigned char>(held[at]);
    if (byte >= 0x40 && byte <= 0x7e) return at + 1;
  }
  return std::string::npos;
}

}  // namespace

const std::vector<KeySequence>& common_key_sequences() {
  static const std::vector<KeySequence> sequences = {
      {"\033[A", kUp},       {"\033OA", kUp},        {"\033[B", kDown},    {"\033OB", kDown},
      {"\033[C", kRight},    {"\033OC", kRight},     {"\033[D", kLeft},    {"\033OD", kLeft},
      {"\033[H", kHome},     {"\033OH", kHome},      {"\033[1~", kHome},   {"\033[7~", kHome},
      {"\033[F", kEnd},      {"\033OF", kEnd},       {"\033[4~", kEnd},    {"\033[8~", kEnd},
      {"\033[5~", kPageUp},  {"\033[6~", kPageDown}, {"\033[2~", kInsert}, {"\033[3~", kDelete},
      {"\033[E", kCenter},   {"\033OE", kCenter},    {"\033[G", kCenter},  {"\033OP", kF1},
      {"\033OQ", kF2},       {"\033OR", kF3},        {"\033OS", kF4},      {"\033[11~", kF1},
      {"\033[12~", kF2},     {"\033[13~", kF3},      {"\033[14~", kF4},    {"\033[[A", kF1},
      {"\033[[B", kF2},      {"\033[[C", kF3},       {"\033[[D", kF4},     {"\033[[E", kF5},
      {"\033[15~", kF5},     {"\033[17~", kF6},      {"\033[18~", kF7},    {"\033[19~", kF8},
      {"\033[20~", kF9},     {"\033[21~", kF10},     {"\033[23~", kF11},   {"\033[24~", kF12},
      {"\033Ow", kHome},     {"\033Ox", kUp},        {"\033Oy", kPageUp},  {"\033Ot", kLeft},
      {"\033Ou", kCenter},   {"\033Ov", kRight},     {"\033Oq", kEnd},     {"\033Or", kDown},
      {"\033Os", kPageDown}, {"\033Op", kInsert},    {"\033On", kDelete},
  };
  return sequences;
}

KeyDecoder::KeyDecoder(std::vector<KeySequence> sequences) : sequences_(std::move(sequences)) {
  const std::vector<KeySequence>& common = common_key_sequences();
  // The common sequences go last: decode_sequence() takes the first match, so the caller's own
  // meaning for the same bytes wins.
  sequences_.insert(sequences_.end(), common.begin(), common.end());
}

void KeyDecoder::feed(unsigned char byte) {
  held_ += static_cast<char>(byte);
  decode(false);
}

void KeyDecoder::time_out() { decode(true); }

// Needs a waiting code, as front() of an empty queue is undefined. An extended key takes two
// calls.
int KeyDecoder::take_code() {
  int code = codes_.front();
  codes_.pop_front();
  return code;
}

void KeyDecoder::extended(int scan_code) {
  codes_.push_back(0);
  codes_.push_back(scan_code);
}

void KeyDecoder::decode(bool timed_out) {
  while (!held_.empty()) {
    unsigned char first = static_cast<unsigned char>(held_[0]);
    if (first != kEsc) {
      held_.erase(0, 1);
      // A bare 0 would read as the prefix of an extended key, so the zero byte goes out as a pair
      // of its own.
      if (first == 0) {
        extended(kCtrlAt);
      } else {
        codes_.push_back(first == kDel ? kBackspace : first);
      }
      continue;
    }
    if (held_.size() == 1) {
      // Esc alone may be the key or the start of a sequence; only a pause settles it.
      if (!timed_out) return;
      held_.clear();
      codes_.push_back(kEsc);
      return;
    }
    unsigned char second = static_cast<unsigned char>(held_[1]);
    // Esc with '[' or 'O' is taken for Alt with that key only after a pause, since more bytes may
    // still follow.
    if ((second != '[' && second != 'O') || (held_.size() == 2 && timed_out)) {
      held_.erase(0, 2);
      extended(alt_scan_code(second));
      continue;
    }
    std::size_t end = sequence_end(held_);
    if (end == std::string::npos) {
      // An unfinished sequence is dropped without a code, on a pause or once it passes 18 bytes,
      // so that held_ cannot grow without end.
      if (timed_out || held_.size() > kLongestSequence) held_.clear();
      return;
    }
    std::string sequence = held_.substr(0, end);
    held_.erase(0, end);
    decode_sequence(sequence);
  }
}

void KeyDecoder::decode_sequence(const std::string& sequence) {
  for (const KeySequence& known : sequences_) {
    if (known.bytes == sequence) {
      extended(known.code);
      return;
    }
  }
  // An unknown "[" sequence is swallowed whole, so its bytes never show up as typed characters.
  // After 'O' there is always a third byte, as sequence_end() waits for it.
  if (sequence[1] != 'O') return;
  // The keypad's own keys in application mode.
  switch (sequence[2]) {
    // These go out without the leading 0, as the plain characters they stand for.
    case 'M': codes_.push_back('\r'); break;
    case 'j': codes_.push_back('*'); break;
    case 'k': codes_.push_back('+'); break;
    case 'm': codes_.push_back('-'); break;
    case 'o': codes_.push_back('/'); break;
    case 'X': codes_.push_back('='); break;
    default: break;
  }
}

}  // namespace platform
