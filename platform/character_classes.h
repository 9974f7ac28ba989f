// The classes of characters ("alpha", "digit", ...) that a pattern's
// "[[:alpha:]]" names, for the characters past ASCII, as the locale has
// them. Abstract so that tests can replace it.
#pragma once

#include <string_view>

namespace platform {

class CharacterClasses {
 public:
  virtual ~CharacterClasses() = default;
  // Whether the character `character` (a Unicode code point) is in the
  // class `name`; false where `name` is no class.
  virtual bool in_class(std::string_view name, char32_t character) const = 0;
};

}  // namespace platform
