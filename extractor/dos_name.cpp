#include "extractor/dos_name.h"

#include <cstdint>
#include <cstdio>

namespace kippa {

std::string map_component(int limit, std::string_view component) {
  if (component == "." || component == "..") return std::string(component);
  std::uint16_t checksum = 0;
  for (char c : component) {
    checksum = static_cast<std::uint16_t>(checksum + static_cast<std::int8_t>(c));
  }
  std::string mapped;
  for (char c : component) {
    if (static_cast<int>(mapped.size()) >= limit) break;
    if (kDroppedCharacters.find(c) == std::string_view::npos) mapped += c;
  }
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".%03X", static_cast<unsigned>(checksum));
  return mapped + suffix;
}

}  // namespace kippa
