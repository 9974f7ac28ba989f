// Member selection: the patterns of `p`, matched against member names as
// GNU tar's --wildcards matches the names on its command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/character_classes.h"

namespace kippa {

// Whether `name` matches `pattern` character by character: "*" matches
// any run of characters and "?" any one character, "/" included; "[...]"
// matches one character of a class (ranges, "[:alpha:]" and the other
// POSIX classes, "!" or "^" first for the characters not in it); a
// backslash makes the character after it plain. The pattern matches the
// whole name, or the part of it before a "/", so that a pattern that
// matches a directory takes in everything under it.
//
// Without `utf8_classes` a character is a byte, and a byte from 0x80 on
// is in no named class. With them, names and patterns are UTF-8: a
// character is a valid UTF-8 sequence, whose code point ranges compare
// and `utf8_classes` classes, and each byte of no valid sequence is a
// character of its own, equal only to that byte.
bool wildcard_match(std::string_view pattern, std::string_view name,
                    const platform::CharacterClasses* utf8_classes = nullptr);

class Selection {
 public:
  Selection() = default;
  // Trailing slashes of the patterns are not matched; `utf8_classes` as
  // wildcard_match takes them.
  explicit Selection(const std::vector<std::string>& patterns,
                     const platform::CharacterClasses* utf8_classes = nullptr);

  // True when there are no patterns and every member is taken.
  bool takes_all() const { return patterns_.empty(); }

  // Whether the member named `name` is taken: one pattern matches it
  // (trailing slashes of the name ignored). The first pattern that matches
  // counts as found.
  bool takes(std::string_view name);

  // The patterns, as given, that no member matched, in their order.
  std::vector<std::string> not_found() const;

 private:
  struct Pattern {
    std::string given;
    std::string matched;  // less its trailing slashes
    bool found = false;
  };
  std::vector<Pattern> patterns_;
  const platform::CharacterClasses* utf8_classes_ = nullptr;
};

}  // namespace kippa
