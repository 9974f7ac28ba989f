// The files that a run has made, by where they landed, so that a member
// replacing an earlier member's file is reported. Each file costs 16 bytes:
// a 64-bit hash of where it landed, and where the member that made it
// begins its line in the map file (the line begins with the member's
// name), so that no name is held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kippa {

struct MapLineName {
  std::uint64_t offset = 0;  // of the map line
  std::size_t length = 0;    // of the member name that begins it
};

// The 64-bit hash (FNV-1a, never 0) by which a landing is known.
std::uint64_t landing_hash(std::string_view landing);

class CreatedFiles {
 public:
  // Records that the file at `landing` was made by the member named at
  // `line`. Returns the earlier member's name, if one made that file.
  std::optional<MapLineName> insert(std::string_view landing, MapLineName line) {
    return insert(landing_hash(landing), line);
  }

  // The same for the landing whose landing_hash() is `hash`.
  std::optional<MapLineName> insert(std::uint64_t hash, MapLineName line);

 private:
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty
    std::uint64_t line = 0;  // offset << 24 | name length
  };

  void grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace kippa
