/*
 * Maps one path component to a short name: the first `limit` characters that are not dropped, then
 * a dot and a checksum of the whole component in hexadecimal.
 */
#include "extractor/dos_name.h"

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
    // Bytes count as signed and the sum wraps at 16 bits: a lone byte 0xFF adds -1, which gives
    // the suffix ".FFFF".
    checksum = static_cast<std::uint16_t>(checksum + static_cast<std::int8_t>(c));
  }
  std::string mapped;
  mapped.reserve(13);
  for (char c : component) {
    // The limit counts kept characters only; those dropped or cut off still count in the checksum.
    if (static_cast<int>(mapped.size()) >= limit) break;
    if (!kDropped[static_cast<unsigned char>(c)]) mapped += c;
  }
  // The suffix ".%03X": three hexadecimal digits, four from 0x1000 on.
  constexpr char kDigits[] = "0123456789ABCDEF";
  mapped += '.';
  if (checksum >= 0x1000) mapped += kDigits[checksum >> 12];
  mapped += kDigits[(checksum >> 8) & 0xF];
  mapped += kDigits[(checksum >> 4) & 0xF];
  mapped += kDigits[checksum & 0xF];
  return mapped;
}

}  // namespace kippa
