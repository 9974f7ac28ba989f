/*
 * Builds the header bytes of a tar archive in memory and hands them back as strings; writing them
 * out, and the member's data, is left to the caller. header_blocks() compares each value with what
 * its ustar field can hold and collects pax records for those that do not fit. If there are
 * records, they go first, behind a header block of their own, and the member's ustar block follows
 * with a cut or substitute value in the fields concerned. Both blocks are filled by ustar_block()
 * and must then go through put_checksum(), as the checksum covers all other fields.
 */
#include "extractor/create/tar_writer.h"

#include <cstring>
#include <string_view>

#include "extractor/member.h"

namespace kippa {
namespace {

// The ustar header block, field by field: offset and width.
constexpr int kName = 0, kNameWidth = 100;
constexpr int kMode = 100, kUid = 108, kGid = 116, kIdWidth = 8;
constexpr int kSize = 124, kMtime = 136, kNumberWidth = 12;
constexpr int kChecksum = 148, kChecksumWidth = 8;
constexpr int kType = 156;
constexpr int kLinkName = 157, kLinkNameWidth = 100;
constexpr int kMagic = 257;
constexpr int kUname = 265, kGname = 297, kOwnerWidth = 32;
constexpr int kDevMajor = 329, kDevMinor = 337;
constexpr int kPrefix = 345, kPrefixWidth = 155;
// Two literals, since "\0" followed directly by "00" would be read as the single octal escape
// \000.
constexpr char kMagicAndVersion[] =
    "ustar\0"
    "00";
// tar's default record: 20 blocks.
constexpr std::uint64_t kRecordSize = 20 * kBlockSize;

// The most that an octal field of `width` bytes holds: its digits and a
// NUL.
constexpr std::uint64_t octal_limit(int width) {
  // Three bits for each digit: width 8 leaves seven digits, up to 2097151 (octal 7777777), and
  // width 12 leaves eleven, up to 8589934591, one byte short of 8 GiB.
  return (std::uint64_t{1} << (3 * (width - 1))) - 1;
}

// Fills the digits from the right, with leading zeros: 0644 in a field of 8 becomes "0000644" and
// a NUL. Digits that do not fit are dropped without notice, so callers must hold the value to
// octal_limit() first.
void put_octal(std::string& block, int offset, int width, std::uint64_t value) {
  for (int at = offset + width - 2; at >= offset; --at) {
    block[at] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  block[offset + width - 1] = '\0';
}

// Cuts the text to `width` and leaves the rest of the field as it was, so the block must start out
// zeroed for a shorter text to end in a NUL. A text that fills the width gets no NUL; a caller
// that needs one passes a smaller width.
void put_text(std::string& block, int offset, int width, std::string_view text) {
  // An empty view may hold no pointer at all, which memcpy must not be given.
  const std::string_view part = text.substr(0, static_cast<std::size_t>(width));
  part.copy(block.data() + offset, part.size());
}

// A NUL counts as not ASCII, because a NUL ends the text of a ustar field; a name holding one thus
// gets a pax record, whose length is explicit.
bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int follow = 0;
    std::uint32_t code = c;
    if (c < 0x80) {
      follow = 0;
    } else if ((c & 0xE0) == 0xC0) {
      follow = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      follow = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      follow = 3, code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below would read
    // past it.
    if (i + static_cast<std::size_t>(follow) >= text.size() && follow > 0) return false;
    for (int k = 1; k <= follow; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The smallest code that needs each number of following bytes. Lower ones are overlong forms:
    // C0 80 decodes to 0, below 0x80, and is refused. Surrogates and codes above 0x10FFFF are
    // refused as well.
    constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += static_cast<std::size_t>(follow) + 1;
  }
  return true;
}

// Where `name` is split into the prefix and name fields: the position of
// the slash between them, or npos when it fits neither way.
std::size_t ustar_split(std::string_view name) {
  if (name.size() <= static_cast<std::size_t>(kNameWidth)) return std::string_view::npos;
  // The first position whose remainder fits the name field: in a name of 150 characters that is
  // 49, leaving 100 after the slash. The search moves right from there, until the prefix would
  // pass 155.
  const std::size_t first = name.size() - kNameWidth - 1;
  for (std::size_t at = first; at < name.size() && at <= static_cast<std::size_t>(kPrefixWidth);
       ++at) {
    // A slash that ends the name, as a directory's does, cannot be the split, since the name field
    // would be left empty.
    if (name[at] == '/' && at + 1 < name.size()) return at;
  }
  return std::string_view::npos;
}

std::string block_of_zeros(std::size_t bytes) { return std::string(block_bytes(bytes), '\0'); }

// The ustar block with every field but the checksum, which is put last.
std::string ustar_block(const MemberHeader& member, std::string_view name,
                        std::string_view prefix) {
  std::string block(kBlockSize, '\0');
  put_text(block, kName, kNameWidth, name);
  put_octal(block, kMode, kIdWidth, member.mode & 07777);
  // An id too large for its field is written as 0; the real one stands in the pax record that
  // header_blocks() adds under the same condition. The size below is treated alike, so the limits
  // in both places must stay the same.
  put_octal(block, kUid, kIdWidth, member.uid <= octal_limit(kIdWidth) ? member.uid : 0);
  put_octal(block, kGid, kIdWidth, member.gid <= octal_limit(kIdWidth) ? member.gid : 0);
  put_octal(block, kSize, kNumberWidth, member.size <= octal_limit(kNumberWidth) ? member.size : 0);
  const bool time_fits =
      member.mtime >= 0 && static_cast<std::uint64_t>(member.mtime) <= octal_limit(kNumberWidth);
  // A time before 1970 becomes 0 and one too late becomes the largest that fits, the nearest value
  // for a reader that ignores the pax record.
  put_octal(block, kMtime, kNumberWidth,
            time_fits ? static_cast<std::uint64_t>(member.mtime)
                      : (member.mtime < 0 ? 0 : octal_limit(kNumberWidth)));
  block[kType] = member.type;
  if (is_ascii(member.link_name)) put_text(block, kLinkName, kLinkNameWidth, member.link_name);
  std::memcpy(block.data() + kMagic, kMagicAndVersion, sizeof kMagicAndVersion - 1);
  // One byte less than the field, so that a NUL remains at its end. That is why header_blocks()
  // writes a record from 32 characters on, not 33.
  if (is_ascii(member.uname)) put_text(block, kUname, kOwnerWidth - 1, member.uname);
  if (is_ascii(member.gname)) put_text(block, kGname, kOwnerWidth - 1, member.gname);
  put_octal(block, kDevMajor, kIdWidth,
            member.dev_major <= octal_limit(kIdWidth) ? member.dev_major : 0);
  put_octal(block, kDevMinor, kIdWidth,
            member.dev_minor <= octal_limit(kIdWidth) ? member.dev_minor : 0);
  put_text(block, kPrefix, kPrefixWidth, prefix);
  return block;
}

// The checksum is taken with its own field read as eight blanks, so these are set first. The
// largest possible sum, 512 * 255 = 130560, is octal 377000 and fits the six digits. A change to
// the block after this call makes the checksum wrong.
void put_checksum(std::string& block) {
  std::memset(block.data() + kChecksum, ' ', kChecksumWidth);
  // The bytes summed eight at a time: each step adds neighbouring bytes,
  // then neighbouring pairs, in lanes that cannot overflow into another.
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < kBlockSize; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, block.data() + at, 8);
    // Byte order does not matter here, as only the sum of the eight bytes counts.
    word = (word & 0x00FF00FF00FF00FFull) + ((word >> 8) & 0x00FF00FF00FF00FFull);
    word = (word & 0x0000FFFF0000FFFFull) + ((word >> 16) & 0x0000FFFF0000FFFFull);
    sum += (word & 0xFFFFFFFFull) + (word >> 32);
  }
  // Six digits, a NUL and the space already there.
  put_octal(block, kChecksum, kChecksumWidth - 1, sum);
}

// The name under which a reader that knows no pax headers extracts the
// header of `name`'s records: its last component, in ASCII.
std::string pax_header_name(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < name.size()) name.remove_prefix(slash + 1);
  std::string result = "PaxHeaders/";
  // "PaxHeaders/" takes 11 characters, so 89 of the name are kept. The range is evaluated once,
  // before `result` starts to grow.
  for (unsigned char c : name.substr(0, kNameWidth - result.size())) {
    result += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_';
  }
  return result;
}

}  // namespace

// The length counts its own digits, so it is raised until it agrees with itself. With the key
// "path" and a value of 91 bytes, `body` is 98: 99 gives 2 + 98 = 100, that gives 3 + 98 = 101,
// and 101 stays.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::size_t body = key.size() + value.size() + 3;  // blank, "=", line feed
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) {
    length = std::to_string(length).size() + body;
  }
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

std::string header_blocks(const MemberHeader& member) {
  std::string records;
  // The character set record comes first, so that a reader meets it before the values it applies
  // to.
  const bool binary = !is_utf8(member.name) || !is_utf8(member.link_name) ||
                      !is_utf8(member.uname) || !is_utf8(member.gname);
  if (binary) records += pax_record("hdrcharset", "BINARY");

  std::string_view name = member.name;
  std::string_view prefix;
  if (!is_ascii(member.name)) {
    records += pax_record("path", member.name);
    // Only a stand-by for readers without pax support; the cut is by bytes and may fall inside a
    // character.
    name = name.substr(0, kNameWidth);
  } else if (name.size() > static_cast<std::size_t>(kNameWidth)) {
    const std::size_t split = ustar_split(name);
    if (split == std::string_view::npos) {
      records += pax_record("path", member.name);
      name = name.substr(0, kNameWidth);
    } else {
      // The prefix must be taken before `name` is shortened, as `split` counts from the start of
      // the whole name.
      prefix = name.substr(0, split);
      name = name.substr(split + 1);
    }
  }
  if (!is_ascii(member.link_name) || member.link_name.size() > kLinkNameWidth) {
    records += pax_record("linkpath", member.link_name);
  }
  if (member.uid > octal_limit(kIdWidth)) records += pax_record("uid", std::to_string(member.uid));
  if (member.gid > octal_limit(kIdWidth)) records += pax_record("gid", std::to_string(member.gid));
  if (!is_ascii(member.uname) || member.uname.size() >= kOwnerWidth) {
    records += pax_record("uname", member.uname);
  }
  if (!is_ascii(member.gname) || member.gname.size() >= kOwnerWidth) {
    records += pax_record("gname", member.gname);
  }
  if (member.size > octal_limit(kNumberWidth)) {
    records += pax_record("size", std::to_string(member.size));
  }
  // The text wins even where the whole seconds would fit the field, since the field cannot hold a
  // fraction.
  if (!member.mtime_text.empty()) {
    records += pax_record("mtime", member.mtime_text);
  } else if (member.mtime < 0 ||
             static_cast<std::uint64_t>(member.mtime) > octal_limit(kNumberWidth)) {
    records += pax_record("mtime", std::to_string(member.mtime));
  }

  std::string blocks;
  if (!records.empty()) {
    MemberHeader pax;
    pax.type = kTypePaxLocal;
    pax.mode = 0644;
    // The size without the padding, by which a reader knows where the last record ends.
    pax.size = records.size();
    pax.mtime = member.mtime;
    const std::string pax_name = pax_header_name(member.name);
    std::string pax_block = ustar_block(pax, pax_name, {});
    put_checksum(pax_block);
    blocks += pax_block;
    blocks += records;
    // Only the zeros beyond the records' length are kept, which fill up their last block.
    blocks += block_of_zeros(records.size()).substr(records.size());
  }
  std::string block = ustar_block(member, name, prefix);
  put_checksum(block);
  blocks += block;
  return blocks;
}

std::string archive_end(std::uint64_t written) {
  // Rounds the end up to a multiple of 10240 bytes: after 9216 bytes the two zero blocks just fill
  // the record and 1024 zeros are returned, while after 9728 the total of 10752 goes up to 20480,
  // giving 10752 zeros.
  std::uint64_t total = written + 2 * kBlockSize;
  if (total % kRecordSize != 0) total += kRecordSize - total % kRecordSize;
  return std::string(total - written, '\0');
}

}  // namespace kippa
