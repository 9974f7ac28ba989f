// The on-disk structures of a FAT file system, each named once: the
// partition table of a master boot record, the boot sector and its BIOS
// parameter block, the FSInfo sector of FAT32, the three widths of FAT
// entry, and the 32-byte directory entries (the short entry and the long
// name entry). Every multi-byte field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::fat {

constexpr std::size_t kSectorBytes = 512;  // of the MBR and of every image made here

inline std::uint16_t get16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
inline void put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, value);
  put16(at + 2, value >> 16);
}

// Both the MBR and a boot sector end in this signature.
constexpr std::size_t kSignatureAt = 510;
constexpr std::uint8_t kSignature0 = 0x55, kSignature1 = 0xAA;

// The master boot record's four primary partition entries.
namespace mbr {
constexpr std::size_t kTableAt = 446;
constexpr std::size_t kEntryBytes = 16;
constexpr int kEntries = 4;
constexpr std::size_t kStatus = 0;  // 0x80 active, 0x00 not; anything else is no table
constexpr std::size_t kFirstChs = 1;
constexpr std::size_t kType = 4;
constexpr std::size_t kLastChs = 5;
constexpr std::size_t kFirstLba = 8;
constexpr std::size_t kSectorCount = 12;
constexpr std::size_t kDiskSignatureAt = 440;

constexpr std::uint8_t kTypeFat12 = 0x01;
constexpr std::uint8_t kTypeFat16Small = 0x04;  // FAT16 of fewer than 65536 sectors
constexpr std::uint8_t kTypeFat16 = 0x06;
constexpr std::uint8_t kTypeFat32 = 0x0B;
constexpr std::uint8_t kTypeFat32Lba = 0x0C;
constexpr std::uint8_t kTypeFat16Lba = 0x0E;

// The types of a FAT partition, the hidden forms (0x10 added) included.
inline bool is_fat_type(std::uint8_t type) {
  const std::uint8_t plain = (type & 0xF0) == 0x10 ? type & 0x0F : type;
  return plain == kTypeFat12 || plain == kTypeFat16Small || plain == kTypeFat16 ||
         plain == kTypeFat32 || plain == kTypeFat32Lba || plain == kTypeFat16Lba;
}
}  // namespace mbr

// The boot sector: the BIOS parameter block shared by all three types, then
// the extended block whose place depends on the type.
namespace boot {
constexpr std::size_t kJump = 0;
constexpr std::size_t kOemName = 3;  // 8 bytes
constexpr std::size_t kBytesPerSector = 11;
constexpr std::size_t kSectorsPerCluster = 13;
constexpr std::size_t kReservedSectors = 14;
constexpr std::size_t kFatCount = 16;
constexpr std::size_t kRootEntries = 17;
constexpr std::size_t kTotalSectors16 = 19;
constexpr std::size_t kMedia = 21;
constexpr std::size_t kFatSectors16 = 22;
constexpr std::size_t kSectorsPerTrack = 24;
constexpr std::size_t kHeads = 26;
constexpr std::size_t kHiddenSectors = 28;
constexpr std::size_t kTotalSectors32 = 32;

// FAT12 and FAT16.
constexpr std::size_t kDriveNumber16 = 36;
constexpr std::size_t kBootSignature16 = 38;
constexpr std::size_t kVolumeId16 = 39;
constexpr std::size_t kVolumeLabel16 = 43;  // 11 bytes
constexpr std::size_t kFsType16 = 54;       // 8 bytes
constexpr std::size_t kBootCode16 = 62;

// FAT32.
constexpr std::size_t kFatSectors32 = 36;
constexpr std::size_t kExtFlags = 40;  // bit 7: only the FAT of bits 0-3 is used
constexpr std::size_t kFsVersion = 42;
constexpr std::size_t kRootCluster = 44;
constexpr std::size_t kFsInfoSector = 48;
constexpr std::size_t kBackupBootSector = 50;
constexpr std::size_t kDriveNumber32 = 64;
constexpr std::size_t kBootSignature32 = 66;
constexpr std::size_t kVolumeId32 = 67;
constexpr std::size_t kVolumeLabel32 = 71;
constexpr std::size_t kFsType32 = 82;
constexpr std::size_t kBootCode32 = 90;

constexpr std::uint8_t kExtendedSignature = 0x29;
}  // namespace boot

namespace fsinfo {
constexpr std::size_t kLeadSignature = 0;
constexpr std::uint32_t kLeadValue = 0x41615252;
constexpr std::size_t kStructSignature = 484;
constexpr std::uint32_t kStructValue = 0x61417272;
constexpr std::size_t kFreeCount = 488;
constexpr std::size_t kNextFree = 492;
constexpr std::size_t kTrailSignature = 508;
constexpr std::uint32_t kTrailValue = 0xAA550000;
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
}  // namespace fsinfo

// A directory entry: a short entry, or one piece of a long name.
namespace dirent {
constexpr std::size_t kBytes = 32;
constexpr std::size_t kName = 0;  // 8 bytes of name, then 3 of extension, blank-padded
constexpr std::size_t kNameBytes = 11;
constexpr std::size_t kAttributes = 11;
constexpr std::size_t kCaseFlags = 12;  // the "NT" byte: lower-case base and extension
constexpr std::size_t kCreateTenths = 13;
constexpr std::size_t kCreateTime = 14;
constexpr std::size_t kCreateDate = 16;
constexpr std::size_t kAccessDate = 18;
constexpr std::size_t kClusterHigh = 20;
constexpr std::size_t kWriteTime = 22;
constexpr std::size_t kWriteDate = 24;
constexpr std::size_t kClusterLow = 26;
constexpr std::size_t kSize = 28;

// First bytes of the name with a meaning of their own.
constexpr std::uint8_t kEnd = 0x00;      // this entry and all after it are free
constexpr std::uint8_t kDeleted = 0xE5;  // a free entry
constexpr std::uint8_t kE5Stand = 0x05;  // stands for a name whose first byte is 0xE5

constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kLongName = 0x0F;  // read-only, hidden, system and volume label at once

constexpr std::uint8_t kLowerBase = 0x08;
constexpr std::uint8_t kLowerExtension = 0x10;

// A long name entry holds 13 UTF-16 units in three runs.
namespace lfn {
constexpr std::size_t kOrder = 0;  // 1 up; 0x40 marks the last (first stored) piece
constexpr std::uint8_t kLastPiece = 0x40;
constexpr std::size_t kUnits1 = 1;  // 5 units
constexpr std::size_t kType = 12;
constexpr std::size_t kChecksum = 13;
constexpr std::size_t kUnits2 = 14;  // 6 units
constexpr std::size_t kCluster = 26;
constexpr std::size_t kUnits3 = 28;  // 2 units
constexpr std::size_t kUnitsPerEntry = 13;
constexpr std::size_t kMostUnits = 255;
}  // namespace lfn

// A directory holds at most this many entries (2 MiB).
constexpr std::uint32_t kMostEntries = 65536;
}  // namespace dirent

enum class FatType { kFat12, kFat16, kFat32 };

// The cluster counts at which the type changes: fewer than 4085 clusters is
// FAT12, fewer than 65525 FAT16, more FAT32.
constexpr std::uint32_t kMostFat12Clusters = 4084;
constexpr std::uint32_t kMostFat16Clusters = 65524;
// The highest cluster count that FAT32's 28 bits hold next to the reserved
// and end marks.
constexpr std::uint32_t kMostFat32Clusters = 0x0FFFFFF5;

inline FatType type_of_cluster_count(std::uint32_t clusters) {
  if (clusters <= kMostFat12Clusters) return FatType::kFat12;
  if (clusters <= kMostFat16Clusters) return FatType::kFat16;
  return FatType::kFat32;
}

}  // namespace platform::fat
