// Memory tested for before work that only makes the run faster (threads
// that decode or make files ahead), so that what the work would take later
// never makes the run fail where the run without it goes through.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace kippa {

// The address space that a thread's stack takes: the system's default,
// the stack limit, 8 MiB.
constexpr std::size_t kThreadStack = std::size_t{8} << 20;

// Whether `bytes` of memory can be had, had for a moment. The pointer
// goes through a volatile, which the compiler must store and read back:
// an allocation whose memory is never used may be left out, and with it
// the test.
inline bool memory_left(std::size_t bytes) {
  void* volatile held = std::malloc(bytes);
  const bool left = held != nullptr;
  std::free(held);
  return left;
}

}  // namespace kippa
