#include "extractor/created_files.h"

namespace kippa {
namespace {

// A member name is at most 1 MiB (the most of extension data), so 24 bits
// hold its length, and 40 the offset of its map line.
constexpr std::uint64_t kLengthMask = (1u << 24) - 1;

}  // namespace

// FNV-1a, with 0 kept for the empty slot.
std::uint64_t landing_hash(std::string_view landing) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : landing) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash == 0 ? 1 : hash;
}

std::optional<MapLineName> CreatedFiles::insert(std::uint64_t hash, MapLineName line) {
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  const std::uint64_t packed = line.offset << 24 | (line.length & kLengthMask);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.hash == 0) {
      slot = {hash, packed};
      ++used_;
      return std::nullopt;
    }
    if (slot.hash == hash) {
      MapLineName earlier{slot.line >> 24, static_cast<std::size_t>(slot.line & kLengthMask)};
      slot.line = packed;
      return earlier;
    }
  }
}

void CreatedFiles::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot());
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace kippa
