// Member selection: the patterns of `p`, matched against member names as
// GNU tar's --wildcards matches the names on its command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kippa {

// Whether `name` matches `pattern` byte for byte: "*" matches any run of
// bytes and "?" any one byte, "/" included; "[...]" matches one byte of a
// class (ranges, "[:alpha:]" and the other POSIX classes, "!" or "^" first
// for the bytes not in it); a backslash makes the byte after it plain. The
// pattern matches the whole name, or the part of it before a "/", so that
// a pattern that matches a directory takes in everything under it.
bool wildcard_match(std::string_view pattern, std::string_view name);

class Selection {
 public:
  Selection() = default;
  // Trailing slashes of the patterns are not matched.
  explicit Selection(const std::vector<std::string>& patterns);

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
};

}  // namespace kippa
