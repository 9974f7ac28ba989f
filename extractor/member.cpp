#include "extractor/member.h"

#include <cstring>

namespace kippa {
namespace {

constexpr std::int32_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

std::uint32_t octal_digits(const unsigned char* block, int first, int last) {
  std::uint32_t value = 0;
  for (int i = first; i <= last; ++i) {
    if (block[i] >= '0' && block[i] <= '9') value = value * 8 + (block[i] - '0');
  }
  return value;
}

// The bytes of a text field up to its first NUL, all of them when it has
// none.
std::string text_field(const unsigned char* block, int start, int length) {
  const void* nul = std::memchr(block + start, 0, static_cast<std::size_t>(length));
  std::size_t used = nul == nullptr ? static_cast<std::size_t>(length)
                                    : static_cast<std::size_t>(
                                          static_cast<const unsigned char*>(nul) - (block + start));
  return std::string(reinterpret_cast<const char*>(block + start), used);
}

// Every fourth year up to 2099, which is all that a signed time reaches;
// the Gregorian rule beyond, for the times past 2038.
bool leap(std::int32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

}  // namespace

MemberRecord header_template() {
  MemberRecord member;
  member.name = "Archive header";
  return member;
}

std::int16_t octal_short(const unsigned char* block, int first, int last) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(octal_digits(block, first, last)));
}

std::int32_t octal_long(const unsigned char* block, int first, int last) {
  return static_cast<std::int32_t>(octal_digits(block, first, last));
}

void convert_time(MemberRecord& member) {
  std::uint32_t t = static_cast<std::uint32_t>(member.mtime);
  member.second = static_cast<std::int32_t>(t % 60);
  t /= 60;
  member.minute = static_cast<std::int32_t>(t % 60);
  t /= 60;
  member.hour = static_cast<std::int32_t>(t % 24);
  t /= 24;
  std::int32_t year = 1970;
  while (t >= static_cast<std::uint32_t>(leap(year) ? 366 : 365)) {
    t -= leap(year) ? 366 : 365;
    ++year;
  }
  std::int32_t month = 1;
  for (;;) {
    std::uint32_t length = static_cast<std::uint32_t>(kMonthLengths[month - 1]);
    if (month == 2 && leap(year)) length = 29;
    if (t < length) break;
    t -= length;
    ++month;
  }
  member.year = year;
  member.month = month;
  member.day = static_cast<std::int32_t>(t) + 1;
}

char last_char(const std::string& text) { return text.back(); }

void decode_header(const unsigned char* block, MemberRecord& member) {
  member.name = text_field(block, kNameStart, kNameLength);
  member.mode = octal_short(block, kModeFirst, kModeLast);
  member.uid = octal_short(block, kUidFirst, kUidLast);
  member.gid = octal_short(block, kGidFirst, kGidLast);
  member.size = octal_long(block, kSizeFirst, kSizeLast);
  member.mtime = octal_long(block, kMtimeFirst, kMtimeLast);
  member.link_name = text_field(block, kLinkNameStart, kLinkNameLength);
  convert_time(member);
  member.is_directory = !member.name.empty() && last_char(member.name) == '/';
}

}  // namespace kippa
