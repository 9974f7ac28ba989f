// What a search looks for in the archive paths.
#pragma once

#include <string>
#include <string_view>

namespace viewer {

// A search text with smart case: a text without an upper-case letter
// (A to Z) is found whatever the case of the letters in a name; one with
// an upper-case letter only as it stands. Letters beyond ASCII always
// match only as they stand.
class SearchText {
 public:
  explicit SearchText(std::string text);

  // True when `name` holds the text; an empty text is in every name.
  bool found_in(std::string_view name) const;

 private:
  std::string text_;
  bool any_case_ = true;
};

}  // namespace viewer
