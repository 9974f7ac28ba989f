/*
 * Builds a component's DOS name from its first undropped characters and a checksum over every
 * byte. Names cut to the same start thus usually still differ by suffix: "a.c" sums to 97 + 46 +
 * 99 = 0xF2 and becomes "ac.0F2".
 */
#include "extractor/naming/dos_name.h"

#include <array>
#include <cstdint>

namespace kippa {
namespace {

constexpr std::array<bool, 256> dropped_table() {
  std::array<bool, 256> table = {};
  for (char c : kDroppedCharacters) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 256> kDropped = dropped_table();

}  // namespace

std::string map_component(int limit, std::string_view component) {
  if (component == "." || component == "..") return std::string(component);
  std::uint16_t checksum = 0;
  for (char c : component) {
    // Signed bytes make the sum wrap below zero: a lone byte 0xE9 counts as -23, leaving 0xFFE9
    // and a four-digit suffix.
    checksum = static_cast<std::uint16_t>(checksum + static_cast<std::int8_t>(c));
  }
  // At most 8 kept characters and ".XXXX".
  char mapped[13];
  // Capping at 8 keeps writes inside mapped, since 8 + 1 + 4 fills its 13 bytes.
  const int most = limit < 8 ? limit : 8;
  int kept = 0;
  for (std::size_t i = 0; i < component.size() && kept < most; ++i) {
    const char c = component[i];
    if (!kDropped[static_cast<unsigned char>(c)]) mapped[kept++] = c;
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

}  // namespace kippa
