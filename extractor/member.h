// The member record: the decoded form of the current archive header.
#pragma once

#include <cstdint>
#include <string>

namespace kippa {

constexpr int kBlockSize = 512;

// Byte positions of the header fields that decoding reads, first and last
// included. The last byte of each numeric field (a space or NUL in a
// well-formed archive) is not read.
constexpr int kNameStart = 0;
constexpr int kNameLength = 100;
constexpr int kModeFirst = 100, kModeLast = 106;
constexpr int kUidFirst = 108, kUidLast = 114;
constexpr int kGidFirst = 116, kGidLast = 122;
constexpr int kSizeFirst = 124, kSizeLast = 134;
constexpr int kMtimeFirst = 136, kMtimeLast = 146;
constexpr int kLinkNameStart = 157;
constexpr int kLinkNameLength = 100;

struct MemberRecord {
  std::string name;  // at most 100 bytes; a directory's ends in "/"
  std::int16_t uid = 0;
  std::int16_t gid = 0;
  std::int16_t mode = 0;
  bool is_directory = false;
  std::int32_t size = 0;
  std::int32_t mtime = 0;
  std::int32_t second = 0;
  std::int32_t minute = 0;
  std::int32_t hour = 0;
  std::int32_t day = 0;
  std::int32_t month = 0;
  std::int32_t year = 0;
  std::string link_name;  // at most 100 bytes; empty unless a link

  bool is_link() const { return !link_name.empty(); }
};

// The record to which the member is reset before each header is read, so
// that a failure while reading it names "Archive header".
MemberRecord header_template();

// The value of the digits "0" to "9" found from `first` to `last` of the
// block, each digit weighing 8 whatever its face; every other byte is
// skipped. Kept in 16 or 32 bits all along, read as signed.
std::int16_t octal_short(const unsigned char* block, int first, int last);
std::int32_t octal_long(const unsigned char* block, int first, int last);

// Fills the calendar fields of `member` from its mtime, in universal time.
// A negative mtime (a header time of 2^31 or more) counts as the unsigned
// 32-bit number of seconds, so the dates run on past 2038 up to 2106.
void convert_time(MemberRecord& member);

// The last character of a non-empty string.
char last_char(const std::string& text);

// Decodes the 512-byte header block into `member`, which must hold the
// header template. Lenient: it cannot fail.
void decode_header(const unsigned char* block, MemberRecord& member);

}  // namespace kippa
