// The bytes of a disk image, read and written at offsets.
//
// Abstract so that tests and the fuzz target can hold an image in memory;
// the POSIX one is a file of the host (posix_fat_image.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform::fat {

class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Reads or writes `count` bytes at `offset`, all of them inside size():
  // false on failure, with error_text() saying why.
  virtual bool read(std::uint64_t offset, void* buffer, std::size_t count) = 0;
  virtual bool write(std::uint64_t offset, const void* buffer, std::size_t count) = 0;
  virtual std::string error_text() const = 0;
};

class MemoryImage : public ImageBytes {
 public:
  explicit MemoryImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    if (count > 0) std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
  }
  bool write(std::uint64_t offset, const void* buffer, std::size_t count) override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    if (count > 0) std::memcpy(bytes_.data() + offset, buffer, count);
    ++writes_;
    return true;
  }
  std::string error_text() const override { return "outside the image"; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  // How many writes were made, for telling a refused image from one
  // written through.
  std::size_t writes() const { return writes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t writes_ = 0;
};

// The host file `path` as an image, opened for reading and writing; with
// `create`, made anew (never over a file that stands there) at `size`
// bytes of zeros. nullptr with `error` set on failure.
std::unique_ptr<ImageBytes> open_image_file(const std::string& path, bool create,
                                            std::uint64_t size, std::string& error);

// The host file `path` as an image that is only read: every write fails.
std::unique_ptr<ImageBytes> open_image_for_reading(const std::string& path, std::string& error);

}  // namespace platform::fat
