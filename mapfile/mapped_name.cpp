/*
 * Makes the mapped name of a path component and recognises text of that form. Both directions
 * share kDropped, a table worked out at compile time that answers for each byte value, so what
 * map_component leaves out is what reads_as_mapped_name refuses before the full stop. The checksum
 * is taken over the whole component, so names that lose different characters usually still differ.
 */
#include "mapfile/mapped_name.h"

#include <array>

namespace mapfile {
namespace {

constexpr std::array<bool, 256> dropped_table() {
  std::array<bool, 256> table = {};
  for (char c : kDroppedCharacters) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 256> kDropped = dropped_table();

bool is_hex_digit(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F');
}

}  // namespace

bool is_dropped(char c) { return kDropped[static_cast<unsigned char>(c)]; }

std::uint16_t name_checksum(std::string_view component) {
  std::uint16_t checksum = 0;
  for (char c : component) {
    // Bytes from 0x80 on count as negative and the sum wraps at 16 bits: the single byte 0xE9 adds
    // -23 and gives 0xFFE9, hence a suffix of four digits.
    checksum = static_cast<std::uint16_t>(checksum + static_cast<std::int8_t>(c));
  }
  return checksum;
}

// "a.b" sums to 97 + 46 + 98 = 241, so it becomes "ab.0F1".
std::string map_component(int limit, std::string_view component) {
  if (component == "." || component == "..") return std::string(component);
  const std::uint16_t checksum = name_checksum(component);
  char mapped[kLongestMappedName];
  // A limit above 8 is cut to 8, which keeps the name within `mapped`.
  const int most = limit < static_cast<int>(kMostKept) ? limit : static_cast<int>(kMostKept);
  int kept = 0;
  for (std::size_t i = 0; i < component.size() && kept < most; ++i) {
    const char c = component[i];
    if (!is_dropped(c)) mapped[kept++] = c;
  }
  // The suffix ".%03X": three hexadecimal digits, four from 0x1000 on.
  constexpr char kDigits[] = "0123456789ABCDEF";
  char* out = mapped + kept;
  *out++ = '.';
  if (checksum >= 0x1000) *out++ = kDigits[checksum >> 12];
  *out++ = kDigits[(checksum >> 8) & 0xF];
  *out++ = kDigits[(checksum >> 4) & 0xF];
  *out++ = kDigits[checksum & 0xF];
  return std::string(mapped, static_cast<std::size_t>(out - mapped));
}

bool reads_as_mapped_name(std::string_view component) {
  if (component == "." || component == "..") return true;
  // The last full stop is taken; an earlier one fails the loop below, as a full stop is itself
  // dropped. Nothing need stand before it: "+" maps to ".02B".
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot > kMostKept) return false;
  for (char c : component.substr(0, dot)) {
    if (is_dropped(c)) return false;
  }
  const std::string_view digits = component.substr(dot + 1);
  if (digits.size() < kFewestDigits) return false;
  for (char c : digits) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace mapfile
