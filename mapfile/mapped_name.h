// The mapped name of one path component, as the extractor stores it and
// as a reader of the map recognises it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mapfile {

// The characters that never pass into a mapped name.
constexpr std::string_view kDroppedCharacters = "*+=|\\[]:;\"'<>,./?";
// The most characters of a component that a mapped name keeps.
constexpr std::size_t kMostKept = 8;
// The fewest hexadecimal digits of the checksum after the full stop.
constexpr std::size_t kFewestDigits = 3;
// The longest mapped name: 8 kept characters, the full stop and four
// digits.
constexpr std::size_t kLongestMappedName = kMostKept + 1 + 4;

// Whether `c` is one of kDroppedCharacters.
bool is_dropped(char c);

// The name checksum of `component`: the 16-bit sum of all its bytes taken
// as signed 8-bit values, dropped ones and those past the cut included.
std::uint16_t name_checksum(std::string_view component);

// The mapped name of `component`: its characters less the dropped ones,
// cut at `limit` (1 to 8) kept characters, then ".%03X" of the name
// checksum. "." and ".." are their own mapped names.
std::string map_component(int limit, std::string_view component);

// Whether `component` reads as a mapped name: "." or "..", or at most 8
// characters that a mapped name keeps, a full stop and at least three
// upper-case hexadecimal digits.
bool reads_as_mapped_name(std::string_view component);

}  // namespace mapfile
