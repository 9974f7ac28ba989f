// Reading a volume's directories and files as they stand, for an archive
// of the tree on the image: nothing here writes.
#include <algorithm>

#include "platform/fat_volume.h"

namespace platform::fat {
namespace {

// The name of a short entry's stored bytes, each part less its padding: a
// blank inside a part stays, as DOS reads the name back.
std::string stored_name(const std::uint8_t* stored) {
  const auto part = [&](std::size_t from, std::size_t length) {
    std::string text(reinterpret_cast<const char*>(stored) + from, length);
    // For an all-blank part find_last_not_of() gives npos, and npos + 1 wraps to 0, so erase()
    // empties the text.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  std::string name = part(0, 8);
  if (!name.empty() && static_cast<std::uint8_t>(name[0]) == dirent::kE5Stand) {
    name[0] = static_cast<char>(dirent::kDeleted);
  }
  const std::string extension = part(8, 3);
  if (!extension.empty()) name += "." + extension;
  return name;
}

}  // namespace

// Picks the slots first and sorts them by key, so the listing does not depend on the order of the
// directory's name table. After a failed read, `entries` keeps what was gathered up to then.
Failure Volume::list(Cluster dir, std::vector<Listed>& entries) {
  entries.clear();
  Failure failure = Failure::kNone;
  Directory* found = directory(dir, failure);
  if (found == nullptr) return failure;
  std::vector<const std::pair<const std::string, Slot>*> slots;
  for (const auto& named : found->names) {
    const Slot& slot = named.second;
    if (slot.writing || (slot.attributes & dirent::kVolumeLabel) != 0) continue;
    slots.push_back(&named);
  }
  std::sort(slots.begin(), slots.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::uint8_t entry[dirent::kBytes];
  for (const auto* named : slots) {
    const Slot& slot = named->second;
    // The stored bytes are read for the name and the write time; attributes, first cluster and
    // size come from the slot in memory.
    if (!image_.read(slot_at(*found, slot.short_slot), entry, sizeof entry)) return Failure::kWrite;
    Listed listed;
    listed.name = stored_name(entry);
    if (listed.name == "." || listed.name == "..") continue;
    listed.attributes = slot.attributes;
    listed.first = slot.first;
    listed.size = (slot.attributes & dirent::kDirectory) != 0 ? 0 : slot.size;
    listed.times = EntryTimes{get16(entry + dirent::kWriteTime), get16(entry + dirent::kWriteDate)};
    entries.push_back(std::move(listed));
  }
  return Failure::kNone;
}

// Returns fewer bytes than `count` only at the end of the file, and 0 once there; a failure gives
// -1 even when earlier pieces were copied. `reading` carries the position and its cluster between
// calls.
long Volume::read_next(Reading& reading, void* buffer, std::size_t count) {
  const std::uint32_t cluster_bytes = geometry_.cluster_bytes();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count && reading.offset < reading.size) {
    const auto within = static_cast<std::uint32_t>(reading.offset % cluster_bytes);
    // The step to the next cluster waits until a byte of it is wanted, so a file of exactly one
    // cluster never follows its end mark.
    if (within == 0 && reading.offset > 0) reading.at = get_entry(reading.at);
    if (!is_link(reading.at)) {
      damaged("a file's cluster chain ends before its size, or leaves the volume");
      return -1;
    }
    std::uint64_t piece = std::min<std::uint64_t>(cluster_bytes - within, count - done);
    // With 4096-byte clusters, offset 5000, size 12000 and room for 10000, the pieces are 3192
    // bytes to the cluster's end, then 3808 to the file's end.
    piece = std::min<std::uint64_t>(piece, reading.size - reading.offset);
    if (!image_.read(geometry_.cluster_at(reading.at) + within, out + done,
                     static_cast<std::size_t>(piece))) {
      return -1;
    }
    done += static_cast<std::size_t>(piece);
    reading.offset += piece;
  }
  return static_cast<long>(done);
}

}  // namespace platform::fat
