// The directories that a run with workers made for members not committed
// yet, oldest first, each with the handle of the directory it was made in.
//
// The table has a fixed size and is changed by the main thread only, so
// that a handler of a signal that interrupts the main thread at any moment
// may read it: a slot is filled before the count takes it in, and left by
// the count before it is filled again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/disk.h"

namespace kippa {

class MadeDirs {
 public:
  static constexpr std::size_t kCapacity = 2048;
  // A mapped name is at most 8 characters, a full stop and 4 digits.
  static constexpr std::size_t kNameRoom = 16;

  struct Dir {
    platform::Handle parent;
    std::uint64_t member;
    char name[kNameRoom];  // ends in a NUL
  };

  std::size_t size() const { return static_cast<std::size_t>(end_.load() - begin_.load()); }
  bool empty() const { return size() == 0; }
  bool full() const { return size() == kCapacity; }

  // The `index`-th from the oldest; index < size().
  const Dir& operator[](std::size_t index) const {
    return dirs_[(begin_.load() + index) % kCapacity];
  }
  const Dir& front() const { return (*this)[0]; }
  const Dir& back() const { return (*this)[size() - 1]; }

  // False, with nothing taken in, when the table is full or the name does
  // not fit.
  bool push_back(platform::Handle parent, std::string_view name, std::uint64_t member) {
    if (full() || name.size() >= kNameRoom) return false;
    Dir& dir = dirs_[end_.load() % kCapacity];
    dir.parent = parent;
    dir.member = member;
    std::memcpy(dir.name, name.data(), name.size());
    dir.name[name.size()] = '\0';
    end_.store(end_.load() + 1);
    return true;
  }
  void pop_front() { begin_.store(begin_.load() + 1); }
  void pop_back() { end_.store(end_.load() - 1); }
  void clear() { begin_.store(end_.load()); }

 private:
  Dir dirs_[kCapacity];
  std::atomic<std::uint64_t> begin_{0};
  std::atomic<std::uint64_t> end_{0};
};

}  // namespace kippa
