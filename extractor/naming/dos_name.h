// The DOS name of one path component.
#pragma once

#include <string>
#include <string_view>

namespace kippa {

// The characters that never pass into a mapped name.
constexpr std::string_view kDroppedCharacters = "*+=|\\[]:;\"'<>,./?";

// The mapped name of `component`: its characters less the dropped ones,
// cut at `limit` (1 to 8) kept characters, then ".%03X" of the name
// checksum, the 16-bit sum of all its bytes taken as signed 8-bit values.
// "." and ".." are their own mapped names.
std::string map_component(int limit, std::string_view component);

}  // namespace kippa
