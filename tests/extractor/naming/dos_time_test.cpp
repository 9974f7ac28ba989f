/*
 * Checks the two 16-bit words into which a member's time and date are packed.
 */
#include "extractor/naming/dos_time.h"

#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

TEST(DosTimeTest, PackedWords) {
  // Seconds are stored halved, so 51 becomes 25 and 1 becomes 0. Years count from 1980, so 2106
  // gives 126. A date before 1980 becomes midnight on 1 January 1980, whatever its month and hour.
  struct Case {
    int year, month, day, hour, minute, second;
    std::uint16_t time_word, date_word;
  } cases[] = {
      {1992, 6, 15, 13, 45, 51, (13 << 11) | (45 << 5) | 25, (12 << 9) | (6 << 5) | 15},
      {1980, 1, 1, 0, 0, 1, 0, (1 << 5) | 1},
      {1970, 6, 1, 12, 0, 0, 0, (1 << 5) | 1},
      {1979, 12, 31, 23, 59, 59, 0, (1 << 5) | 1},
      {2106, 2, 7, 6, 28, 15, (6 << 11) | (28 << 5) | 7, (126 << 9) | (2 << 5) | 7},
  };
  for (const Case& c : cases) {
    MemberRecord member;
    member.year = c.year;
    member.month = c.month;
    member.day = c.day;
    member.hour = c.hour;
    member.minute = c.minute;
    member.second = c.second;
    SCOPED_TRACE(std::to_string(c.year));
    EXPECT_EQ(dos_time_word(member), c.time_word);
    EXPECT_EQ(dos_date_word(member), c.date_word);
  }
}

}  // namespace
}  // namespace kippa
