// The DOS packed time and date words of a member's time.
#pragma once

#include <cstdint>

#include "extractor/member.h"

namespace kippa {

// Two-second steps, the fields taken as universal time. Years before 1980
// give 1980-01-01 00:00:00, years after 2107 the last time of 2107.
std::uint16_t dos_time_word(const MemberRecord& member);
std::uint16_t dos_date_word(const MemberRecord& member);

}  // namespace kippa
