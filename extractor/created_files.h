// The files that a run has made, by where they landed, so that a member
// replacing an earlier member's file is reported. Each file costs 12 bytes:
// part of a 64-bit hash of where it landed, and where the member that made
// it has its line in the map file (the line begins with the member's name,
// then its mapped path), so that no name is held in memory. Two landings
// whose hashes agree are told apart by what the map file says of the
// earlier one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kippa {

// A member's line in the map file, in bytes of the file.
struct MapLineName {
  std::uint64_t offset = 0;  // of the map line
  std::size_t length = 0;    // of the member name that begins it
  std::size_t mapped = 0;    // of the mapped path after it (at most 255)
};

// The 64-bit hash (FNV-1a, never 0) by which a landing is known.
std::uint64_t landing_hash(std::string_view landing);

class CreatedFiles {
 public:
  // Records that the file at the landing whose hash is `hash` was made by
  // the member at `line`. Returns the earlier member whose file landed
  // there, if one did: one whose hash agrees and for which
  // `same_landing(earlier)` holds.
  template <typename SameLanding>
  std::optional<MapLineName> insert(std::uint64_t hash, MapLineName line,
                                    SameLanding same_landing) {
    if ((used_ + 1) * 4 > slots_ * 3) grow();
    const Slot slot = pack(hash, line);
    for (std::size_t i = home(slot);; i = (i + 1) & (slots_ - 1)) {
      Slot& there = at(i);
      if (there.check == 0) {
        there = slot;
        ++used_;
        return std::nullopt;
      }
      if ((there.check >> 8) == (slot.check >> 8) && same_landing(unpack(there))) {
        const MapLineName earlier = unpack(there);
        there = slot;
        return earlier;
      }
    }
  }

 private:
  // The offset takes 40 bits, the name's length 24 (a name is at most
  // 1 MiB, the most of extension data), the mapped path's length 8; the
  // check is the hash's top 24 bits, never 0.
  struct Slot {
    std::uint32_t check = 0;  // 0: empty; else hash bits << 8 | mapped length
    std::uint32_t low = 0;
    std::uint32_t high = 0;
  };

  static Slot pack(std::uint64_t hash, MapLineName line);
  static MapLineName unpack(const Slot& slot);
  // The first slot to try, from the top bits of a product of the hash bits
  // that the slot keeps: growing places every slot again without its
  // landing, and a slot's home in the table twice the size is twice its
  // home here, or one more.
  std::size_t home(const Slot& slot) const {
    return static_cast<std::size_t>(((slot.check >> 8) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  // The table is kept in chunks, each made when a slot in it is first
  // used. Growing places the slots of one old chunk after the other and
  // frees each as soon as it is placed, so that the old table and the new
  // one are never whole at the same time.
  Slot& at(std::size_t index) {
    std::unique_ptr<Slot[]>& chunk = chunks_[index / chunk_slots_];
    if (!chunk) chunk = std::make_unique<Slot[]>(chunk_slots_);
    return chunk[index % chunk_slots_];
  }
  void grow();

  std::vector<std::unique_ptr<Slot[]>> chunks_;
  std::size_t slots_ = 0;        // a power of two
  std::size_t chunk_slots_ = 1;  // a power of two, at most 4096
  int shift_ = 64;               // 64 less the bits of the slot count
  std::size_t used_ = 0;
};

}  // namespace kippa
