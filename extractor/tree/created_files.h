// The files that a run has made, by where they landed, so that a member
// replacing an earlier member's file is reported. Each file costs 12 bytes:
// 32 bits of a 64-bit hash of where it landed, and 64 bits of the caller's
// (where the member that made it has its line in the map file, so that no
// name is held in memory). Two landings whose bits agree are told apart by
// the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kippa {

class CreatedFiles {
 public:
  // Records that a file landed at the landing whose hash is `hash`, and
  // keeps `place` for it. Returns the place of the earlier file that
  // landed there, if one did: one whose hash agrees in the bits kept and
  // for which `same_landing(place)` holds.
  template <typename SameLanding>
  std::optional<std::uint64_t> insert(std::uint64_t hash, std::uint64_t place,
                                      SameLanding same_landing) {
    if ((used_ + 1) * 4 > slots_ * 3) grow();
    const Slot slot = pack(hash, place);
    for (std::size_t i = home(slot);; i = (i + 1) & (slots_ - 1)) {
      Slot& there = at(i);
      if (there.check == 0) {
        there = slot;
        ++used_;
        return std::nullopt;
      }
      if (there.check == slot.check && same_landing(unpack(there))) {
        const std::uint64_t earlier = unpack(there);
        there = slot;
        return earlier;
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t check = 0;  // the hash's top 32 bits, never 0; 0: empty
    std::uint32_t low = 0;    // the place
    std::uint32_t high = 0;
  };

  static Slot pack(std::uint64_t hash, std::uint64_t place);
  static std::uint64_t unpack(const Slot& slot);
  // The first slot to try, from the top bits of a product of the check
  // bits: growing places every slot again without its landing, and a
  // slot's home in the table twice the size is twice its home here, or one
  // more.
  std::size_t home(const Slot& slot) const {
    return static_cast<std::size_t>((slot.check * 0x9E3779B97F4A7C15ull) >> shift_);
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
