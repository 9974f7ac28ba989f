// Names in a FAT directory: the 11 bytes of a short entry as DOS stores a
// name, with the lower-case flags, and the UTF-16 pieces of a long name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::fat {

struct ShortName {
  std::array<std::uint8_t, 11> bytes{};  // as stored: 0xE5 first is 0x05
  std::uint8_t case_flags = 0;           // dirent::kLowerBase, kLowerExtension
};

// `name` as DOS reads it and stores it: ASCII letters upper-cased, at most
// 8 bytes before the first full stop and 3 after it (the rest of each part
// dropped, as is a second full stop and what follows it), blank-padded,
// and a first byte 0xE5 stored as 0x05. A part whose letters are all lower
// case gets its flag, so that a reader that honours the flags shows it as
// it was given. False for a name that no short entry can hold: nothing
// before the full stop, "." and "..", a leading blank, and the bytes DOS
// refuses in a name (control characters and "*+,/:;<=>?[\]|).
bool make_short_name(std::string_view name, ShortName& short_name);

// The name of stored bytes as DOS shows it: "README.TXT", "A"; the flags
// are not applied.
std::string short_name_text(const std::uint8_t* stored);

// The key by which a directory's entries are found: the 11 stored bytes,
// ASCII letters upper-cased (as DOS reads a name another writer stored).
std::string short_name_key(const std::uint8_t* stored);
inline std::string short_name_key(const ShortName& name) {
  return short_name_key(name.bytes.data());
}

// The checksum of a short entry's 11 bytes that its long name entries
// carry.
std::uint8_t short_name_checksum(const std::uint8_t* stored);

// The UTF-16 units of a long name given in UTF-8. False when VFAT cannot
// hold it: bytes that are no UTF-8 (or an encoded surrogate), more than
// 255 units, nothing but blanks and full stops, or a character refused in
// a long name (control characters and "*/:<>?\|).
bool long_name_units(std::string_view utf8, std::u16string& units);

// How many long name entries `units` take.
inline std::size_t long_entry_count(const std::u16string& units) {
  return (units.size() + 12) / 13;
}

// Fills the 32 bytes of the long name entry with order `order` (1 for the
// piece right before the short entry) of `units`, `last` for the piece that
// holds the name's end.
void fill_long_entry(std::uint8_t* entry, const std::u16string& units, std::size_t order, bool last,
                     std::uint8_t checksum);

}  // namespace platform::fat
