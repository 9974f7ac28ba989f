#include "extractor/archive/first_block.h"

#include <cstring>

#include "extractor/member.h"

namespace kippa {
namespace {

// The header's checksum field: eight bytes, octal digits after optional
// spaces, ended by a NUL or a space.
constexpr int kChecksumFirst = 148;
constexpr int kChecksumLength = 8;

// What the magic field (member.h) begins with: "ustar", then a NUL
// (POSIX) or a blank (GNU).
constexpr char kUstarMagic[] = "ustar";
constexpr std::size_t kUstarMagicLength = sizeof kUstarMagic - 1;

// The magic bytes of the compressions that kippa does not read.
struct UnreadMagic {
  const char* name;
  const char* bytes;
  std::size_t length;
};
constexpr UnreadMagic kUnreadMagics[] = {
    {"compress", "\x1F\x9D", 2},
    {"lzip", "LZIP", 4},
    {"lzop", "\x89LZO\x00\x0D\x0A\x1A\x0A", 9},
    {"lrzip", "LRZI", 4},
    {"legacy lz4", "\x02\x21\x4C\x18", 4},
};

// The blanks that may stand around the digits of a numeric field, as
// writers of every age have put them there.
bool is_field_blank(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

}  // namespace

bool is_tar_header(const unsigned char* block, std::size_t count) {
  if (count < static_cast<std::size_t>(kBlockSize)) return false;
  long unsigned_sum = 0;
  long signed_sum = 0;
  for (int i = 0; i < kBlockSize; ++i) {
    const bool in_field = i >= kChecksumFirst && i < kChecksumFirst + kChecksumLength;
    const unsigned char byte = in_field ? ' ' : block[i];
    unsigned_sum += byte;
    signed_sum += static_cast<signed char>(byte);
  }
  int i = kChecksumFirst;
  const int end = kChecksumFirst + kChecksumLength;
  if (block[i] == '\0') ++i;
  while (i < end && is_field_blank(block[i])) ++i;
  long stored = 0;
  int digits = 0;
  for (; i < end && block[i] >= '0' && block[i] <= '7'; ++i, ++digits) {
    stored = stored * 8 + (block[i] - '0');
  }
  if (digits == 0 || (i < end && !is_field_blank(block[i]) && block[i] != '\0')) return false;
  return stored == unsigned_sum || stored == signed_sum;
}

bool looks_like_tar(const unsigned char* first, std::size_t count) {
  if (count == 0) return true;
  // A file shorter than a block is judged by the bytes it has, the rest
  // taken as zeros: a header cut short after its magic is still a tar
  // archive (one too short to read), text is not.
  unsigned char block[kBlockSize] = {};
  std::memcpy(block, first, count < sizeof block ? count : sizeof block);
  if (block[0] == 0 || is_tar_header(block, sizeof block)) return true;
  const unsigned char after = block[static_cast<std::size_t>(kMagicStart) + kUstarMagicLength];
  return std::memcmp(block + static_cast<std::size_t>(kMagicStart), kUstarMagic,
                     kUstarMagicLength) == 0 &&
         (after == '\0' || after == ' ');
}

const char* unread_compression(const unsigned char* first, std::size_t count) {
  for (const UnreadMagic& magic : kUnreadMagics) {
    if (count >= magic.length && std::memcmp(first, magic.bytes, magic.length) == 0) {
      return magic.name;
    }
  }
  return nullptr;
}

OtherArchive other_archive(const unsigned char* first, std::size_t count) {
  static constexpr char kArMagic[] = "!<arch>\n";
  // A zip begins with a local file header, or, empty, with the end of its
  // central directory; a split one with the spanning marker.
  static constexpr const char* kZipMagics[] = {"PK\x03\x04", "PK\x05\x06", "PK\x07\x08"};
  const auto begins = [&](const char* magic, std::size_t length) {
    return count >= length && std::memcmp(first, magic, length) == 0;
  };
  if (begins(kArMagic, sizeof kArMagic - 1)) return OtherArchive::kAr;
  for (const char* magic : kZipMagics) {
    if (begins(magic, 4)) return OtherArchive::kZip;
  }
  return OtherArchive::kNone;
}

}  // namespace kippa
