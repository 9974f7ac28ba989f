// The member record: the decoded form of the current archive header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kippa {

constexpr int kBlockSize = 512;

// The bytes of the whole blocks that hold `size` bytes: a member's data
// region, its last block padded out.
constexpr std::uint64_t block_bytes(std::uint64_t size) {
  return (size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0)) * kBlockSize;
}

// Byte positions of the header fields that decoding reads, first and last
// included. The last byte of each octal field (a space or NUL in a
// well-formed archive) is not read; a field in the base-256 form is read to
// its end (the *End positions).
constexpr int kNameStart = 0;
constexpr int kNameLength = 100;
constexpr int kModeFirst = 100, kModeLast = 106;
constexpr int kUidFirst = 108, kUidLast = 114, kUidEnd = 115;
constexpr int kGidFirst = 116, kGidLast = 122, kGidEnd = 123;
constexpr int kSizeFirst = 124, kSizeLast = 134, kSizeEnd = 135;
constexpr int kMtimeFirst = 136, kMtimeLast = 146, kMtimeEnd = 147;
constexpr int kTypeFlag = 156;
constexpr int kLinkNameStart = 157;
constexpr int kLinkNameLength = 100;
// The POSIX magic "ustar" and its NUL; GNU's "ustar  \0" differs in its
// sixth byte and uses the prefix field for other things.
constexpr int kMagicStart = 257;
constexpr int kMagicLength = 6;
constexpr int kPrefixStart = 345;
constexpr int kPrefixLength = 155;

// The type flags that are consulted: the extension headers that belong to
// the member after them, GNU's old sparse member, the directory and the
// volume label. Every other flag is read as the classic reader reads it,
// that is not at all.
constexpr char kTypeLongName = 'L';
constexpr char kTypeLongLinkName = 'K';
constexpr char kTypePaxLocal = 'x';
constexpr char kTypeSolarisPax = 'X';  // the same records, as Solaris tar wrote them
constexpr char kTypePaxGlobal = 'g';
constexpr char kTypeOldSparse = 'S';
// A directory by its flag has no data, whatever its size field says; a
// volume label is no file, and is listed only.
constexpr char kTypeDirectory = '5';
constexpr char kTypeVolumeLabel = 'V';

// One run of data of a sparse member: `length` bytes of the file from
// `offset` on. Everything between the chunks is a hole that reads as zeros.
struct SparseChunk {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const SparseChunk&) const = default;
};

struct MemberRecord {
  std::string name;  // the full path; a directory's ends in "/"
  std::int16_t uid = 0;
  std::int16_t gid = 0;
  std::int16_t mode = 0;
  bool is_directory = false;
  // The member's real size: what the listing shows and extraction
  // restores.
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::int32_t second = 0;
  std::int32_t minute = 0;
  std::int32_t hour = 0;
  std::int32_t day = 0;
  std::int32_t month = 0;
  std::int32_t year = 0;
  std::string link_name;  // empty unless a link
  char type_flag = 0;
  // The bytes of data that follow the member's header blocks in the
  // archive: `size`, except for a sparse member, whose data holds only its
  // chunks, one after the other.
  std::uint64_t data_size = 0;
  bool is_sparse = false;
  std::vector<SparseChunk> sparse_map;  // in the order of the data

  bool is_link() const { return !link_name.empty(); }
};

// The record to which the member is reset before each header is read, so
// that a failure while reading it names "Archive header".
MemberRecord header_template();

// The value of the digits "0" to "9" found from `first` to `last` of the
// block, each digit weighing 8 whatever its face; every other byte is
// skipped. octal_short keeps 16 bits all along, read as signed; octal_wide
// keeps 64 bits.
std::int16_t octal_short(const unsigned char* block, int first, int last);
std::uint64_t octal_wide(const unsigned char* block, int first, int last);

// True when the numeric field that begins at `first` is in the base-256
// form: its first byte is 0x80 (a positive number) or 0xFF (a negative
// one).
bool is_base256(const unsigned char* block, int first);

// The big-endian two's-complement number of the bytes from `first` to
// `last`, the marker bit of a positive field left out; of a value wider
// than 64 bits, the low 64 bits.
std::int64_t base256(const unsigned char* block, int first, int last);

// Fills the calendar fields of `member` from its mtime, in universal time,
// by the Gregorian calendar. Times before the year 0 or after 9999 give the
// first or last second of that range.
void convert_time(MemberRecord& member);

// The last character of a non-empty string.
char last_char(const std::string& text);

// Decodes the 512-byte header block into `member`, which must hold the
// header template. Lenient: it cannot fail. Octal sizes are read in 64 bits,
// octal times in 32 unsigned bits; base-256 sizes, times and ids are read
// whole, a negative size as 0. The data size is the size.
void decode_header(const unsigned char* block, MemberRecord& member);

}  // namespace kippa
