#include "extractor/selection.h"

#include "platform/text_cells.h"

namespace kippa {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

// One character of a name or pattern: a byte, or where names are UTF-8 a
// code point; a byte of no valid UTF-8 sequence there is a unit of its
// own, told apart from every code point.
struct Unit {
  char32_t value = 0;
  std::size_t size = 1;
};

constexpr char32_t kLoneByte = 0x110000;  // added to a byte of no sequence

// The character classes of a UTF-8 run, null where names are bytes.
using Classes = const platform::CharacterClasses*;

Unit unit_at(std::string_view text, std::size_t at, Classes classes) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  if (classes == nullptr || byte < 0x80) return {byte, 1};
  char32_t character = 0;
  const std::size_t size = platform::utf8_character(text.substr(at), character);
  if (size == 0) return {kLoneByte + byte, 1};
  return {character, size};
}

// Whether `c` belongs to the POSIX class `name` ("alpha", "digit", ...):
// a byte from 0x80 on belongs to none, a character past ASCII to the
// classes that the locale gives it.
bool in_named_class(std::string_view name, char32_t c, Classes classes) {
  if (c >= 0x80) return c < kLoneByte && classes != nullptr && classes->in_class(name, c);
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool alpha = upper || lower;
  const bool graph = c > 0x20 && c < 0x7F;
  if (name == "alpha") return alpha;
  if (name == "digit") return digit;
  if (name == "alnum") return alpha || digit;
  if (name == "upper") return upper;
  if (name == "lower") return lower;
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "punct") return graph && !alpha && !digit;
  if (name == "print") return graph || c == ' ';
  if (name == "graph") return graph;
  if (name == "cntrl") return c < 0x20 || c == 0x7F;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

// Matches the class that opens at `pattern[open]` ("[") against `c`:
// whether it matches, and where the pattern goes on after it. A "[" that
// no "]" closes is a plain character: `next` is then kNone.
bool match_class(std::string_view pattern, std::size_t open, char32_t c, Classes classes,
                 std::size_t& next) {
  std::size_t i = open + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    if (pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t close = pattern.find(":]", i + 2);
      if (close != kNone) {
        matched = matched || in_named_class(pattern.substr(i + 2, close - i - 2), c, classes);
        i = close + 2;
        continue;
      }
    }
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    const Unit low = unit_at(pattern, i, classes);
    i += low.size;
    char32_t high = low.value;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
      const Unit end = unit_at(pattern, i, classes);
      high = end.value;
      i += end.size;
    }
    matched = matched || (c >= low.value && c <= high);
  }
  if (i >= pattern.size()) {
    next = kNone;
    return false;
  }
  next = i + 1;
  return matched != negated;
}

// Whether the one-character element of `pattern` at `at` (not "*")
// matches `c`; `next` is where the pattern goes on.
bool match_one(std::string_view pattern, std::size_t at, char32_t c, Classes classes,
               std::size_t& next) {
  const char element = pattern[at];
  if (element == '?') {
    next = at + 1;
    return true;
  }
  if (element == '[') {
    const bool matched = match_class(pattern, at, c, classes, next);
    if (next != kNone) return matched;
  }
  if (element == '\\' && at + 1 < pattern.size()) ++at;
  const Unit plain = unit_at(pattern, at, classes);
  next = at + plain.size;
  return plain.value == c;
}

}  // namespace

// One star is kept to go back to: a later star takes over from it, since
// whatever the earlier one would match more, the later one matches too.
bool wildcard_match(std::string_view pattern, std::string_view name,
                    const platform::CharacterClasses* utf8_classes) {
  const Classes classes = utf8_classes;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = kNone;
  std::size_t star_n = 0;
  for (;;) {
    if (p == pattern.size()) {
      if (n == name.size() || name[n] == '/') return true;
    } else if (pattern[p] == '*') {
      star = ++p;
      star_n = n;
      continue;
    } else if (n < name.size()) {
      const Unit character = unit_at(name, n, classes);
      std::size_t next;
      if (match_one(pattern, p, character.value, classes, next)) {
        p = next;
        n += character.size;
        continue;
      }
    }
    if (star == kNone || star_n == name.size()) return false;
    p = star;
    star_n += unit_at(name, star_n, classes).size;
    n = star_n;
  }
}

Selection::Selection(const std::vector<std::string>& patterns,
                     const platform::CharacterClasses* utf8_classes)
    : utf8_classes_(utf8_classes) {
  for (const std::string& given : patterns) {
    patterns_.push_back({given, std::string(without_trailing_slashes(given)), false});
  }
}

bool Selection::takes(std::string_view name) {
  if (patterns_.empty()) return true;
  name = without_trailing_slashes(name);
  for (Pattern& pattern : patterns_) {
    if (wildcard_match(pattern.matched, name, utf8_classes_)) {
      pattern.found = true;
      return true;
    }
  }
  return false;
}

std::vector<std::string> Selection::not_found() const {
  std::vector<std::string> names;
  for (const Pattern& pattern : patterns_) {
    if (!pattern.found) names.push_back(pattern.given);
  }
  return names;
}

}  // namespace kippa
