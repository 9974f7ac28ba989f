// Decimal numbers as the pax records and the GNU sparse maps write them:
// digits alone, of at most 64 bits.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace kippa {

// Appends the decimal digit `c` ('0' to '9') to `value`; false when the
// value would pass 64 bits.
inline bool add_decimal_digit(std::uint64_t& value, char c) {
  constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
  if (value > (kMaxU64 - digit) / 10) return false;
  value = value * 10 + digit;
  return true;
}

// A decimal number of digits alone. False when it is none or passes 64
// bits.
inline bool parse_decimal(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || !add_decimal_digit(value, c)) return false;
  }
  return true;
}

}  // namespace kippa
