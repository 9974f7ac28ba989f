#include "extractor/member.h"

#include <cstring>

namespace kippa {
namespace {

// The first second of the year 0 and the last of 9999: the range of the
// calendar fields.
constexpr std::int64_t kFirstTime = -62167219200;
constexpr std::int64_t kLastTime = 253402300799;

constexpr std::int64_t kSecondsPerDay = 86400;

// The bytes of a text field up to its first NUL, all of them when it has
// none.
std::string_view text_field(const unsigned char* block, int start, int length) {
  const void* nul = std::memchr(block + start, 0, static_cast<std::size_t>(length));
  std::size_t used =
      nul == nullptr
          ? static_cast<std::size_t>(length)
          : static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (block + start));
  return std::string_view(reinterpret_cast<const char*>(block + start), used);
}

// The id fields keep 16 bits, read as signed, whatever form they come in.
std::int16_t id_field(const unsigned char* block, int first, int last, int end) {
  if (is_base256(block, first)) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(base256(block, first, end)));
  }
  return octal_short(block, first, last);
}

}  // namespace

MemberRecord header_template() {
  MemberRecord member;
  member.name = "Archive header";
  return member;
}

std::uint64_t octal_wide(const unsigned char* block, int first, int last) {
  std::uint64_t value = 0;
  for (int i = first; i <= last; ++i) {
    if (block[i] >= '0' && block[i] <= '9') value = value * 8 + (block[i] - '0');
  }
  return value;
}

std::int16_t octal_short(const unsigned char* block, int first, int last) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(octal_wide(block, first, last)));
}

bool is_base256(const unsigned char* block, int first) {
  return block[first] == 0x80 || block[first] == 0xFF;
}

std::int64_t base256(const unsigned char* block, int first, int last) {
  // A negative number starts from all ones, so that the bits shifted in
  // from the left extend its sign.
  std::uint64_t value = block[first] == 0xFF ? ~std::uint64_t{0} : 0;
  value = (value << 7) | (block[first] & 0x7F);
  for (int i = first + 1; i <= last; ++i) value = (value << 8) | block[i];
  return static_cast<std::int64_t>(value);
}

void convert_time(MemberRecord& member) {
  std::int64_t t = member.mtime;
  if (t < kFirstTime) t = kFirstTime;
  if (t > kLastTime) t = kLastTime;
  std::int64_t days = t / kSecondsPerDay;
  std::int64_t seconds = t % kSecondsPerDay;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  member.second = static_cast<std::int32_t>(seconds % 60);
  member.minute = static_cast<std::int32_t>(seconds / 60 % 60);
  member.hour = static_cast<std::int32_t>(seconds / 3600);

  // Days to a date in eras of 400 years, each of 146097 days, counted from
  // 1 March of the year 0 so that the leap day ends the counted year.
  const std::int64_t from_march_0 = days + 719468;
  const std::int64_t era = (from_march_0 >= 0 ? from_march_0 : from_march_0 - 146096) / 146097;
  const std::int64_t day_of_era = from_march_0 - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  member.day = static_cast<std::int32_t>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  member.month = static_cast<std::int32_t>(month);
  member.year = static_cast<std::int32_t>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

char last_char(const std::string& text) { return text.back(); }

void decode_header(const unsigned char* block, MemberRecord& member) {
  // Assigned in place: the name keeps its memory from member to member.
  const std::string_view name = text_field(block, kNameStart, kNameLength);
  if (std::memcmp(block + kMagicStart, "ustar", kMagicLength) == 0 && block[kPrefixStart] != 0) {
    member.name.assign(text_field(block, kPrefixStart, kPrefixLength)).append("/").append(name);
  } else {
    member.name.assign(name);
  }
  member.mode = octal_short(block, kModeFirst, kModeLast);
  member.uid = id_field(block, kUidFirst, kUidLast, kUidEnd);
  member.gid = id_field(block, kGidFirst, kGidLast, kGidEnd);
  if (is_base256(block, kSizeFirst)) {
    const std::int64_t size = base256(block, kSizeFirst, kSizeEnd);
    member.size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  } else {
    member.size = octal_wide(block, kSizeFirst, kSizeLast);
  }
  member.data_size = member.size;
  if (is_base256(block, kMtimeFirst)) {
    member.mtime = base256(block, kMtimeFirst, kMtimeEnd);
  } else {
    // Eleven digits reach past 32 bits; the classic reading keeps 32 of
    // them, unsigned, so that times run on past 2038.
    member.mtime = static_cast<std::uint32_t>(octal_wide(block, kMtimeFirst, kMtimeLast));
  }
  member.link_name.assign(text_field(block, kLinkNameStart, kLinkNameLength));
  member.type_flag = static_cast<char>(block[kTypeFlag]);
  convert_time(member);
  member.is_directory = !member.name.empty() && last_char(member.name) == '/';
}

}  // namespace kippa
