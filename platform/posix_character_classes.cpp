#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <string>

#include "platform/character_classes.h"
#include "platform/posix.h"

namespace platform {
namespace {

// The character classes of a UTF-8 locale, read through a locale object of
// their own: the process's locale stays "C" for everything else.
class PosixCharacterClasses final : public CharacterClasses {
 public:
  explicit PosixCharacterClasses(locale_t locale) : locale_(locale) {}

  bool in_class(std::string_view name, char32_t character) const override {
    const wctype_t type = wctype_l(std::string(name).c_str(), locale_);
    return type != 0 && iswctype_l(static_cast<wint_t>(character), type, locale_) != 0;
  }

 private:
  locale_t locale_;
};

// The locale that the environment names where its characters are UTF-8,
// else C.UTF-8, which the C library always has.
locale_t utf8_ctype_locale() {
  if (locale_t named = newlocale(LC_CTYPE_MASK, "", nullptr); named != nullptr) {
    if (std::string(nl_langinfo_l(CODESET, named)) == "UTF-8") return named;
    freelocale(named);
  }
  return newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
}

}  // namespace

const CharacterClasses* posix_character_classes() {
  if (!utf8_locale()) return nullptr;
  static const locale_t locale = utf8_ctype_locale();
  if (locale == nullptr) return nullptr;
  static const PosixCharacterClasses classes(locale);
  return &classes;
}

}  // namespace platform
