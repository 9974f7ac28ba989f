/*
 * Packs a member's time and date into two 16-bit DOS words, clamping both by the same year bounds
 * so that they stay a matching pair.
 */
#include "extractor/naming/dos_time.h"

namespace kippa {

std::uint16_t dos_time_word(const MemberRecord& member) {
  if (member.year < 1980) return 0;
  if (member.year > 2107) return (23 << 11) | (59 << 5) | 29;
  // The masks keep each field out of its neighbour's bits; second 59 is stored as 29.
  return static_cast<std::uint16_t>(((member.hour & 0x1F) << 11) | ((member.minute & 0x3F) << 5) |
                                    ((member.second / 2) & 0x1F));
}

std::uint16_t dos_date_word(const MemberRecord& member) {
  if (member.year < 1980) return (1 << 5) | 1;
  if (member.year > 2107) return (127 << 9) | (12 << 5) | 31;
  return static_cast<std::uint16_t>((((member.year - 1980) & 0x7F) << 9) |
                                    ((member.month & 0x0F) << 5) | (member.day & 0x1F));
}

}  // namespace kippa
