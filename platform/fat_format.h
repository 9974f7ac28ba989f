// New FAT images: the standard floppy formats, and hard-disk images with a
// master boot record and one partition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fat_image.h"

namespace platform::fat {

// The sizes of a hard-disk image: from 4 MiB, below which the floppy
// formats serve, to 128 GiB.
constexpr std::uint64_t kLeastDiskBytes = 4u << 20;
constexpr std::uint64_t kMostDiskBytes = 128ull << 30;

// A size written as digits and K, M or G (KiB, MiB, GiB): "1440K", "32M".
// False for anything else, and for 0.
bool parse_image_size(std::string_view text, std::uint64_t& bytes);

// Whether `bytes` is a size that format_image() makes.
bool is_image_size(std::uint64_t bytes);

// The size of the image made for a size asked for: a floppy's own, and a
// hard disk's rounded down to whole cylinders of 16 heads and 63 sectors
// (504 KiB), which is how DOSBox's imgmount finds the geometry of an
// image.
std::uint64_t image_bytes(std::uint64_t asked);

// Writes an empty FAT file system over the whole of `image`, whose bytes
// are all zero, by its size: 160K, 180K, 320K, 360K, 720K, 1200K, 1440K and
// 2880K give a bare FAT12 floppy with that format's boot-sector values;
// any other size from kLeastDiskBytes a hard-disk image with a master boot
// record and one active partition from track 1 to the last whole cylinder
// of 16 heads and 63 sectors (the image's end, for a size that
// image_bytes() gave), FAT16 while its clusters of at most 32 KiB
// keep under FAT16's count, FAT32 above. `serial` is the volume serial
// number. False, with `why`, for another size or a failed write.
bool format_image(ImageBytes& image, std::uint32_t serial, std::string& why);

}  // namespace platform::fat
