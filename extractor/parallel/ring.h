// A first-in, first-out run of values whose slots are reused.
//
// A value popped stays as it was, and push_back() hands its slot out again
// as it was left, so that values holding memory (strings) keep it from one
// use to the next: a run that has grown to its size allocates nothing more.
// Values never move, even when the ring grows: a reference to one stays
// good until it is popped.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace kippa {

// Where `length` more bytes go in a buffer of `capacity` bytes used as a
// ring, whose bytes in use run from `head` (the oldest's start) to `tail`
// (the newest's end), round past the buffer's end when `wrapped`: right
// after the newest, or at the buffer's start when they no longer fit
// before its end. None when they fit nowhere.
inline std::optional<std::size_t> ring_place(std::size_t capacity, std::size_t head,
                                             std::size_t tail, bool wrapped, std::size_t length) {
  if (wrapped) {
    if (head - tail >= length) return tail;
    return std::nullopt;
  }
  if (capacity - tail >= length) return tail;
  if (head >= length) return 0;
  return std::nullopt;
}

template <typename T>
class Ring {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The `index`-th value from the front; index < size().
  T& operator[](std::size_t index) { return *slots_[(head_ + index) & (slots_.size() - 1)]; }
  const T& operator[](std::size_t index) const {
    return *slots_[(head_ + index) & (slots_.size() - 1)];
  }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // Makes the slot after the last one the last value and returns it, as
  // its last use left it (default-made on first use).
  T& push_back() {
    if (size_ == slots_.size()) grow();
    std::unique_ptr<T>& slot = slots_[(head_ + size_) & (slots_.size() - 1)];
    if (!slot) slot = std::make_unique<T>();
    ++size_;
    return *slot;
  }

  void pop_front() {
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
  }
  void pop_back() { --size_; }

  // Keeps the first `count` values, when there are more.
  void keep_first(std::size_t count) {
    if (count < size_) size_ = count;
  }

 private:
  void grow() {
    std::vector<std::unique_ptr<T>> slots(slots_.empty() ? 16 : slots_.size() * 2);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      slots[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    }
    // The ring's values move in order to the front; the rest of the slots
    // are made when first used.
    slots_ = std::move(slots);
    head_ = 0;
  }

  std::vector<std::unique_ptr<T>> slots_;  // a power of two of them, made when used
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kippa
