// The test of an archive's first block: which files are read as tar, and
// which compressions kippa does not read are named.
#include "extractor/archive/first_block.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace kippa {
namespace {

// A ustar header for "a.txt" whose checksum field holds `checksum` (the
// right one unless told), with `magic` at byte 257.
std::string header(const std::string& magic, long checksum_delta = 0, bool signed_sum = false) {
  // Starts as NULs, and the replacements below put in as many bytes as they take out, so the block
  // stays at 512 and later offsets hold.
  std::string block(512, '\0');
  block.replace(0, 5, "a.txt");
  block.replace(100, 7, "0000644");
  block.replace(124, 11, "00000000005");
  block.replace(136, 11, "14247153426");
  block[156] = '0';
  // A literal like "ustar  \0" arrives here without its NUL, as the conversion to std::string
  // stops there; the NUL-filled block supplies it.
  block.replace(257, magic.size(), magic);
  block.replace(265, 5, "\xe9l\xe8ve");  // bytes above 127 tell the two sums apart
  long unsigned_sum = 0;
  long signed_total = 0;
  for (int i = 0; i < 512; ++i) {
    // The checksum field counts as eight blanks in its own sum, whatever it holds.
    const unsigned char byte = i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(block[i]);
    unsigned_sum += byte;
    // A byte above 127 counts 256 less when signed. With two of them and no magic the sums are
    // 3041 and 2529, written as 005741 and 004741.
    signed_total += static_cast<signed char>(byte);
  }
  char field[9];
  std::snprintf(field, sizeof field, "%06lo",
                (signed_sum ? signed_total : unsigned_sum) + checksum_delta);
  block.replace(148, 8, std::string(field, 6) + '\0' + ' ');
  return block;
}

// `block` with its checksum's six digits moved to stand after `before` and
// before `after` in the field, the rest of it NULs.
std::string spaced(std::string block, const std::string& before,
                   const std::string& after = std::string("\0", 1)) {
  // Moving the digits leaves the checksum right, since the field is summed as blanks.
  std::string field = before + block.substr(148, 6);
  // With nothing after them the digits must reach the field's end, so zeros go in front: 005741
  // becomes 00005741. `before` and the digits may not exceed 8 bytes, or the subtraction wraps
  // around.
  if (after.empty()) field = std::string(8 - field.size(), '0') + field;
  field += after;
  // Also cuts: a blank, a tab and six digits fill the field, and the NUL after them is dropped.
  field.resize(8, '\0');
  block.replace(148, 8, field);
  return block;
}

std::string padded(std::string bytes) {
  // Line feeds, not NULs, so for these short texts the places of checksum and magic hold neither
  // digits nor "ustar".
  bytes.resize(512, '\n');
  return bytes;
}

// A right checksum, a complete magic or a NUL as first byte is each enough for tar. A cut block of
// 300 bytes still has its magic; one of 200 has only a checksum, which cannot be verified without
// the rest, and is refused.
TEST(FirstBlockTest, WhatIsReadAsTar) {
  struct Case {
    const char* name;
    std::string block;
    bool tar;
    const char* compression;  // named when it is no tar
  };
  std::string random(512, '\0');
  // A fixed sequence, the same in every run. Adding 1 keeps the values in 1 to 251, so no NUL can
  // pass for an end block.
  for (std::size_t i = 0; i < random.size(); ++i) {
    random[i] = static_cast<char>((i * 167 + 13) % 251 + 1);
  }
  // The length keeps the NUL, which is part of the magic: "ustarx" with a bad checksum is refused.
  const std::string ustar("ustar\0", 6);
  const Case cases[] = {
      {"valid ustar header", header(ustar), true, nullptr},
      {"valid header, no magic", header(""), true, nullptr},
      {"old signed sum", header("", 0, true), true, nullptr},
      {"bad checksum, POSIX magic", header(ustar, 1), true, nullptr},
      {"bad checksum, GNU magic", header("ustar  \0", 1), true, nullptr},
      {"bad checksum, no magic", header("", 1), false, nullptr},
      {"magic without its end", header("ustarx", 1), false, nullptr},
      {"end block", std::string(512, '\0'), true, nullptr},
      {"end block with bytes after its first", '\0' + std::string(511, 'x'), true, nullptr},
      {"ar archive (.deb)", padded("!<arch>\ndebian-binary   1700000000  0     0     100644  4"),
       false, nullptr},
      {"zip archive", padded(std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10)), false,
       nullptr},
      {"random bytes", random, false, nullptr},
      {"text file", padded("This is a README.\nIt is no archive.\n"), false, nullptr},
      {"signature file", padded("-----BEGIN PGP SIGNATURE-----\n\niQIzBAABCAAdFiEE\n"), false,
       nullptr},
      {"compress",
       padded("\x1f\x9d\x90"
              "abc"),
       false, "compress"},
      {"lzip", padded("LZIP\x01\x0c"), false, "lzip"},
      {"lzop", padded(std::string("\x89LZO\x00\x0d\x0a\x1a\x0a\x10\x30", 11)), false, "lzop"},
      {"legacy lz4", padded("\x02\x21\x4c\x18\x9a\x00\x00\x00"), false, "legacy lz4"},
      {"checksum after a blank and a tab", spaced(header(""), " \t"), true, nullptr},
      {"checksum after a NUL", spaced(header(""), std::string("\0", 1)), true, nullptr},
      {"checksum filling its field", spaced(header(""), "", ""), true, nullptr},
      {"checksum ended by a line feed", spaced(header(""), "", "\n"), true, nullptr},
      {"checksum ended by a letter", spaced(header(""), "", "x"), false, nullptr},
      {"shorter than a block: text", "hello world\n", false, nullptr},
      {"shorter than a block: a line feed", "\n", false, nullptr},
      {"shorter than a block: an end block cut short", std::string(100, '\0'), true, nullptr},
      {"shorter than a block: a header cut after its magic", header(ustar).substr(0, 300), true,
       nullptr},
      {"shorter than a block: a header cut after its checksum, no magic", header("").substr(0, 200),
       false, nullptr},
      {"shorter than a block, compress", "\x1f\x9d\x90", false, "compress"},
      {"empty file", "", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.block.data());
    EXPECT_EQ(looks_like_tar(bytes, c.block.size()), c.tar);
    // Asked for tar rows too, where it must return null.
    const char* named = unread_compression(bytes, c.block.size());
    // Compares text, not pointers, and takes two nulls as equal, so rows without a compression
    // need no branch.
    EXPECT_STREQ(named, c.compression);
  }
}

}  // namespace
}  // namespace kippa
