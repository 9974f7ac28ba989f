// Helpers of the FAT tests: images in a temporary directory, the peers
// that read them back (fsck.fat, mtools, 7-Zip), and volumes laid out
// here from the on-disk format, apart from the code under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fat_image.h"
#include "platform/fat_layout.h"

namespace fat_test {

struct Ran {
  int status = -1;
  std::string output;  // standard output and error together
};

inline Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, got);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

inline bool have(const char* tool) { return run(std::string("command -v ") + tool).status == 0; }

// A directory of its own under TMPDIR, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/fat_test.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) run("rm -rf '" + path_ + "'");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies what `from` holds from `offset` on into a new file `to`, holes
// left as holes.
inline void copy_from(const std::string& from, std::uint64_t offset, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const off_t end = ::lseek(in, 0, SEEK_END);
  if (in >= 0 && out >= 0 && ::ftruncate(out, end - static_cast<off_t>(offset)) == 0) {
    std::vector<char> buffer(1 << 20);
    off_t at = static_cast<off_t>(offset);
    while (at < end) {
      const off_t data = ::lseek(in, at, SEEK_DATA);
      if (data < 0) break;
      const off_t hole = ::lseek(in, data, SEEK_HOLE);
      for (off_t pos = data; pos < hole;) {
        const ssize_t got = ::pread(in, buffer.data(), std::min<off_t>(hole - pos, 1 << 20), pos);
        if (got <= 0) break;
        if (::pwrite(out, buffer.data(), static_cast<std::size_t>(got),
                     pos - static_cast<off_t>(offset)) != got) {
          break;
        }
        pos += got;
      }
      at = hole;
    }
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
}

// What fsck.fat -n says of the image, empty when it finds nothing to mend.
// An image with a partition table is checked at its partition's offset.
inline std::string fsck_problems(const std::string& image, std::uint64_t offset = 0) {
  std::string target = image;
  std::string loop;
  if (offset != 0) {
    // fsck.fat reads a volume, not a disk: the partition is copied out,
    // its data alone (the images are sparse).
    target = image + ".part";
    copy_from(image, offset, target);
  }
  const Ran ran = run("fsck.fat -n '" + target + "'");
  if (offset != 0) std::remove(target.c_str());
  if (ran.status == 0) return "";
  return ran.output.empty() ? "status " + std::to_string(ran.status) : ran.output;
}

inline std::string mtools(const std::string& command, const std::string& image,
                          const std::string& rest, std::uint64_t offset = 0) {
  std::string target = "'" + image + "'";
  if (offset != 0) target += "@@" + std::to_string(offset);
  return run("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 TZ=UTC " + command + " -i " + target + " " +
             rest)
      .output;
}

// A bare volume laid out here: 512-byte sectors, one sector a cluster,
// `clusters` clusters of data, two FATs of the width its count calls for,
// a fixed root of 512 entries below FAT32 and a root cluster (2) in it.
inline std::vector<std::uint8_t> bare_volume(std::uint32_t clusters) {
  using namespace platform::fat;
  const FatType type = type_of_cluster_count(clusters);
  const std::uint32_t bits = type == FatType::kFat12 ? 12 : type == FatType::kFat16 ? 16 : 32;
  const std::uint32_t fat_sectors =
      static_cast<std::uint32_t>(((static_cast<std::uint64_t>(clusters) + 2) * bits + 4095) / 4096);
  const std::uint32_t reserved = type == FatType::kFat32 ? 32 : 1;
  const std::uint32_t root_entries = type == FatType::kFat32 ? 0 : 512;
  const std::uint32_t total = reserved + 2 * fat_sectors + root_entries * 32 / 512 + clusters;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total) * 512, 0);
  std::uint8_t* s = bytes.data();
  s[0] = 0xEB, s[1] = 0x58, s[2] = 0x90;
  std::memcpy(s + 3, "TESTFMT ", 8);
  put16(s + 11, 512);
  s[13] = 1;
  put16(s + 14, reserved);
  s[16] = 2;
  put16(s + 17, root_entries);
  if (total < 65536 && type != FatType::kFat32) {
    put16(s + 19, total);
  } else {
    put32(s + 32, total);
  }
  s[21] = 0xF8;
  put16(s + 24, 32), put16(s + 26, 2);
  if (type == FatType::kFat32) {
    put32(s + 36, fat_sectors);
    put32(s + 44, 2);
    put16(s + 48, 1);
    put16(s + 50, 6);
    s[66] = 0x29;
    std::memcpy(s + 71, "NO NAME    FAT32   ", 19);
    std::uint8_t* info = s + 512;
    put32(info, 0x41615252), put32(info + 484, 0x61417272);
    put32(info + 488, clusters - 1), put32(info + 492, 3);
    put32(info + 508, 0xAA550000);
  } else {
    put16(s + 22, fat_sectors);
    s[38] = 0x29;
    std::memcpy(s + 43, type == FatType::kFat12 ? "NO NAME    FAT12   " : "NO NAME    FAT16   ",
                19);
  }
  s[510] = 0x55, s[511] = 0xAA;
  if (type == FatType::kFat32) std::memcpy(s + 6 * 512, s, 2 * 512);  // the backup copies
  for (int copy = 0; copy < 2; ++copy) {
    std::uint8_t* fat = s + (reserved + copy * fat_sectors) * 512;
    if (type == FatType::kFat12) {
      fat[0] = 0xF8, fat[1] = 0xFF, fat[2] = 0xFF;
    } else if (type == FatType::kFat16) {
      put16(fat, 0xFFF8), put16(fat + 2, 0xFFFF);
    } else {
      put32(fat, 0x0FFFFFF8), put32(fat + 4, 0x0FFFFFFF), put32(fat + 8, 0x0FFFFFFF);
    }
  }
  return bytes;
}

// Where a volume from bare_volume() keeps its first FAT and its data.
inline std::size_t fat_offset(const std::vector<std::uint8_t>& v) {
  return platform::fat::get16(&v[14]) * 512u;
}
inline std::size_t data_offset(const std::vector<std::uint8_t>& v) {
  using platform::fat::get16;
  using platform::fat::get32;
  const std::uint32_t fat_sectors = get16(&v[22]) != 0 ? get16(&v[22]) : get32(&v[36]);
  return (get16(&v[14]) + 2 * fat_sectors) * 512u + get16(&v[17]) * 32u;
}

}  // namespace fat_test
