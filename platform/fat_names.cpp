/*
 * Converts names between text and the bytes of FAT directory entries. A short name is checked,
 * split at its first full stop and padded into 11 bytes; from such stored bytes come the displayed
 * text, the lookup key and the checksum. A long name is first decoded from UTF-8 into UTF-16 units
 * and only then cut into entries of 13 units, each carrying the checksum its caller passes. No
 * state is kept between calls.
 */
#include "platform/fat_names.h"

#include <cstring>

#include "platform/fat_layout.h"

namespace platform::fat {
namespace {

bool refused_in_short_name(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

bool refused_in_long_name(char16_t c) {
  return c < 0x20 || c == 0x7F ||
         (c < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<char>(c)) != nullptr);
}

// Copies `part` upper-cased into `out` (at most `room` bytes); the part's
// case flag when it has letters and all of them are lower case.
std::uint8_t put_part(std::string_view part, std::uint8_t* out, std::size_t room,
                      std::uint8_t lower_flag) {
  // Digits and other signs set neither variable, so "readme1" counts as lower case while "ReadMe"
  // and "123" get no flag. Only the bytes that fit are judged: a capital past `room` changes
  // nothing.
  bool lower = false, upper = false;
  for (std::size_t i = 0; i < part.size() && i < room; ++i) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    if (c >= 'a' && c <= 'z') {
      lower = true;
      c = static_cast<unsigned char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    }
    out[i] = c;
  }
  return lower && !upper ? lower_flag : 0;
}

}  // namespace

bool make_short_name(std::string_view name, ShortName& short_name) {
  if (name.empty() || name == "." || name == ".." || name[0] == ' ' || name[0] == '.') {
    return false;
  }
  for (char c : name) {
    if (refused_in_short_name(static_cast<unsigned char>(c))) return false;
  }
  // "archive.tar.gz" gives the base "archive" and the extension "tar". Without a full stop `dot`
  // is npos, so the whole name is the base and the extension stays blank.
  const std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension;
  if (dot != std::string_view::npos) {
    extension = name.substr(dot + 1);
    extension = extension.substr(0, extension.find('.'));
  }
  short_name.bytes.fill(' ');
  short_name.case_flags =
      put_part(base, short_name.bytes.data(), 8, dirent::kLowerBase) |
      put_part(extension, short_name.bytes.data() + 8, 3, dirent::kLowerExtension);
  // Left as it is, a first byte of 0xE5 would mark the entry as deleted.
  if (short_name.bytes[0] == dirent::kDeleted) short_name.bytes[0] = dirent::kE5Stand;
  return true;
}

std::string short_name_text(const std::uint8_t* stored) {
  std::string text;
  for (std::size_t i = 0; i < 8 && stored[i] != ' '; ++i) {
    text +=
        static_cast<char>(i == 0 && stored[0] == dirent::kE5Stand ? dirent::kDeleted : stored[i]);
  }
  if (stored[8] != ' ') {
    text += '.';
    for (std::size_t i = 8; i < 11 && stored[i] != ' '; ++i) text += static_cast<char>(stored[i]);
  }
  return text;
}

std::string short_name_key(const std::uint8_t* stored) {
  std::string key(reinterpret_cast<const char*>(stored), dirent::kNameBytes);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

std::uint8_t short_name_checksum(const std::uint8_t* stored) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < dirent::kNameBytes; ++i) {
    // Rotates the 8-bit sum right by one, then adds the byte modulo 256: a sum of 0x01 and a
    // stored 0x41 give 0x80 + 0x41 = 0xC1.
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + stored[i]);
  }
  return sum;
}

bool long_name_units(std::string_view utf8, std::u16string& units) {
  units.clear();
  bool only_dots_and_blanks = true;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      code = lead, length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F, length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F, length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07, length = 4;
    } else {
      // Stray continuation bytes, 0xC0 and 0xC1 (which could only begin overlong two-byte forms)
      // and leads above 0xF4 end here, so the check below needs no case for length 2.
      return false;
    }
    if (utf8.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, which gives the pair 0xD83D, 0xDE00 and counts as two of the 255
      // units.
      code -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (code >> 10));
      units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      if (refused_in_long_name(static_cast<char16_t>(code))) return false;
      units += static_cast<char16_t>(code);
    }
    if (code != '.' && code != ' ') only_dots_and_blanks = false;
    i += length;
  }
  return !units.empty() && units.size() <= dirent::lfn::kMostUnits && !only_dots_and_blanks;
}

void fill_long_entry(std::uint8_t* entry, const std::u16string& units, std::size_t order, bool last,
                     std::uint8_t checksum) {
  namespace lfn = dirent::lfn;
  std::memset(entry, 0, dirent::kBytes);
  entry[lfn::kOrder] = static_cast<std::uint8_t>(order | (last ? lfn::kLastPiece : 0));
  entry[dirent::kAttributes] = dirent::kLongName;
  entry[lfn::kChecksum] = checksum;
  // The name ends in one NUL unit where there is room for it; the rest of
  // the last piece is 0xFFFF.
  const std::size_t first = (order - 1) * lfn::kUnitsPerEntry;
  // Byte offsets of the 13 units, stepping over attributes, type and checksum (11 to 13) and the
  // cluster field (26 and 27). For 15 units and order 2, `first` is 13: the last two units go to
  // offsets 1 and 3, the NUL to 5 and 0xFFFF to the rest. Exactly 13 units fill their piece with
  // no NUL.
  static constexpr std::size_t kSlots[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (std::size_t k = 0; k < lfn::kUnitsPerEntry; ++k) {
    const std::size_t at = first + k;
    const std::uint16_t unit = at < units.size() ? units[at] : at == units.size() ? 0 : 0xFFFF;
    put16(entry + kSlots[k], unit);
  }
}

}  // namespace platform::fat
