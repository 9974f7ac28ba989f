// Where a FAT volume lies in its image and what its boot sector says, and
// the places of its regions that follow from that.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fat_layout.h"

namespace platform::fat {

using Cluster = std::uint32_t;

// Where the volume lies in the image and what its boot sector says.
struct Geometry {
  std::uint64_t offset = 0;  // of the boot sector in the image
  std::uint32_t sector_bytes = 0;
  std::uint32_t cluster_sectors = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t root_entries = 0;  // 0 on FAT32
  std::uint32_t total_sectors = 0;
  std::uint32_t fat_sectors = 0;
  std::uint32_t root_cluster = 0;   // FAT32
  std::uint32_t fsinfo_sector = 0;  // FAT32; 0 for none
  int active_fat = -1;              // FAT32 without mirroring: the one FAT used
  std::uint32_t clusters = 0;
  FatType type = FatType::kFat12;

  std::uint32_t cluster_bytes() const { return sector_bytes * cluster_sectors; }
  std::uint64_t fat_at(std::uint32_t copy) const {
    return offset + (static_cast<std::uint64_t>(reserved_sectors) +
                     static_cast<std::uint64_t>(copy) * fat_sectors) *
                        sector_bytes;
  }
  std::uint64_t root_at() const { return fat_at(fat_count); }
  std::uint32_t root_sectors() const {
    return (root_entries * 32 + sector_bytes - 1) / sector_bytes;
  }
  std::uint64_t data_at() const {
    return root_at() + static_cast<std::uint64_t>(root_sectors()) * sector_bytes;
  }
  std::uint64_t cluster_at(Cluster cluster) const {
    return data_at() + static_cast<std::uint64_t>(cluster - 2) * cluster_bytes();
  }
};

// Reads the boot sector `sector` of a volume at `offset` that may take
// `room` bytes. False, with `why`, when it is no FAT boot sector or its
// values do not fit together.
bool read_boot_sector(const std::uint8_t* sector, std::uint64_t offset, std::uint64_t room,
                      Geometry& geometry, std::string& why);

}  // namespace platform::fat
