#include "extractor/tree/created_files.h"

namespace kippa {

CreatedFiles::Slot CreatedFiles::pack(std::uint64_t hash, std::uint64_t place) {
  const auto check = static_cast<std::uint32_t>(hash >> 32);
  return {check == 0 ? 1u : check, static_cast<std::uint32_t>(place),
          static_cast<std::uint32_t>(place >> 32)};
}

std::uint64_t CreatedFiles::unpack(const Slot& slot) {
  return std::uint64_t{slot.high} << 32 | slot.low;
}

void CreatedFiles::grow() {
  std::vector<std::unique_ptr<Slot[]>> old;
  old.swap(chunks_);
  const std::size_t old_chunk_slots = chunk_slots_;
  slots_ = slots_ == 0 ? 1024 : slots_ * 2;
  chunk_slots_ = slots_ < 4096 ? slots_ : 4096;
  chunks_.resize(slots_ / chunk_slots_);
  shift_ = 64;
  for (std::size_t size = slots_; size > 1; size >>= 1) --shift_;
  for (std::unique_ptr<Slot[]>& chunk : old) {
    for (std::size_t i = 0; chunk && i < old_chunk_slots; ++i) {
      const Slot& slot = chunk[i];
      if (slot.check == 0) continue;
      std::size_t index = home(slot);
      while (at(index).check != 0) index = (index + 1) & (slots_ - 1);
      at(index) = slot;
    }
    chunk.reset();
  }
}

}  // namespace kippa
