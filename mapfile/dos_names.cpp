/*
 * Tests whether a name can stand on DOS unchanged, and makes and recognises its ~N variants. The
 * device test looks only at the part before the first full stop, so is_short_name() refuses
 * nul.txt by it although length and characters pass. No state is kept here: choosing N is the
 * caller's part.
 */
#include "mapfile/dos_names.h"

#include <array>

namespace mapfile {
namespace {

constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtensionLength = 3;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded, so `upper_text` must come in upper case.
bool equal_upper(std::string_view text, std::string_view upper_text) {
  if (text.size() != upper_text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != upper_text[i]) return false;
  }
  return true;
}

// Indexed by unsigned char, since a signed char from 0x80 on would index below the table. The full
// stop is left out because is_short_name() counts it itself.
constexpr std::array<bool, 256> forbidden_table() {
  std::array<bool, 256> table = {};
  for (unsigned c = 0; c <= ' '; ++c) table[c] = true;
  for (unsigned c = 0x7F; c < 256; ++c) table[c] = true;
  for (char c : std::string_view("\"*+,/:;<=>?[\\]|")) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 256> kForbidden = forbidden_table();

}  // namespace

bool is_device_name(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  for (std::string_view device : {"CON", "AUX", "NUL", "PRN", "CLOCK$"}) {
    if (equal_upper(base, device)) return true;
  }
  // Exactly four characters, so COM0 and COM10 are ordinary names.
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    return equal_upper(base.substr(0, 3), "COM") || equal_upper(base.substr(0, 3), "LPT");
  }
  return false;
}

bool is_short_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  std::size_t stop = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.') {
      if (stop != std::string_view::npos) return false;
      stop = i;
    } else if (kForbidden[static_cast<unsigned char>(c)]) {
      return false;
    }
  }
  const std::size_t base = stop == std::string_view::npos ? name.size() : stop;
  if (base == 0 || base > kBaseLength) return false;
  if (stop != std::string_view::npos) {
    const std::size_t extension = name.size() - stop - 1;
    if (extension == 0 || extension > kExtensionLength) return false;
  }
  return !is_device_name(name);
}

std::string variant_name(std::string_view name, std::uint32_t n) {
  if (n == 0 || n > kMostVariants) return std::string();
  const std::string suffix = "~" + std::to_string(n);
  const std::size_t stop = name.find('.');
  std::string_view base = name.substr(0, stop);
  // With N = 12, test-ine keeps 5 characters and becomes test-~12. The bound on N holds the suffix
  // to 8 characters, so the subtraction cannot wrap.
  if (base.size() + suffix.size() > kBaseLength) base = base.substr(0, kBaseLength - suffix.size());
  std::string variant(base);
  variant += suffix;
  if (stop != std::string_view::npos) variant += name.substr(stop);
  return variant;
}

bool is_variant_of(std::string_view component, std::string_view kept) {
  const std::string_view base = component.substr(0, component.find('.'));
  // The last tilde, as the name's own characters may hold one: a~b~1 is a variant of a~b.
  const std::size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || base.size() > kBaseLength) return false;
  const std::string_view number = base.substr(tilde + 1);
  // variant_name() writes no leading zero and no ~0.
  if (number.empty() || number[0] == '0') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  // A start is enough because longer numbers cut more of the name; it may even be empty, as in
  // ~1234567.
  return kept.starts_with(base.substr(0, tilde));
}

}  // namespace mapfile
