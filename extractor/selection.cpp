#include "extractor/selection.h"

namespace kippa {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Whether `c` belongs to the POSIX class `name` ("alpha", "digit", ...),
// bytes from 0x80 on belonging to none.
bool in_named_class(std::string_view name, unsigned char c) {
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
// no "]" closes is a plain byte: `next` is then kNone.
bool match_class(std::string_view pattern, std::size_t open, unsigned char c, std::size_t& next) {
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
        matched = matched || in_named_class(pattern.substr(i + 2, close - i - 2), c);
        i = close + 2;
        continue;
      }
    }
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    const unsigned char low = static_cast<unsigned char>(pattern[i]);
    unsigned char high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      i += 2;
      if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
      high = static_cast<unsigned char>(pattern[i]);
    }
    matched = matched || (c >= low && c <= high);
    ++i;
  }
  if (i >= pattern.size()) {
    next = kNone;
    return false;
  }
  next = i + 1;
  return matched != negated;
}

// Whether the one-byte element of `pattern` at `at` (not "*") matches `c`;
// `next` is where the pattern goes on.
bool match_one(std::string_view pattern, std::size_t at, unsigned char c, std::size_t& next) {
  const char element = pattern[at];
  if (element == '?') {
    next = at + 1;
    return true;
  }
  if (element == '[') {
    const bool matched = match_class(pattern, at, c, next);
    if (next != kNone) return matched;
  }
  if (element == '\\' && at + 1 < pattern.size()) ++at;
  next = at + 1;
  return static_cast<unsigned char>(pattern[at]) == c;
}

}  // namespace

// One star is kept to go back to: a later star takes over from it, since
// whatever the earlier one would match more, the later one matches too.
bool wildcard_match(std::string_view pattern, std::string_view name) {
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
      std::size_t next;
      if (match_one(pattern, p, static_cast<unsigned char>(name[n]), next)) {
        p = next;
        ++n;
        continue;
      }
    }
    if (star == kNone || star_n == name.size()) return false;
    p = star;
    n = ++star_n;
  }
}

Selection::Selection(const std::vector<std::string>& patterns) {
  for (const std::string& given : patterns) {
    patterns_.push_back({given, std::string(without_trailing_slashes(given)), false});
  }
}

bool Selection::takes(std::string_view name) {
  if (patterns_.empty()) return true;
  name = without_trailing_slashes(name);
  for (Pattern& pattern : patterns_) {
    if (wildcard_match(pattern.matched, name)) {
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
