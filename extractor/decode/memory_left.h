// Memory tested for before work that only makes the run faster (threads
// that decode or make files ahead), so that what the work would take later
// never makes the run fail where the run without it goes through.
#pragma once

#include <cstddef>

#include "platform/memory.h"

namespace kippa {

// The address space that a thread's stack takes: the system's default,
// the stack limit, 8 MiB.
constexpr std::size_t kThreadStack = std::size_t{8} << 20;

// The memory that must be left beside such work for what the run itself
// may still take: a member's extension data and sparse map, the texts held
// for the workers' members.
constexpr std::size_t kRunHeadroom = std::size_t{16} << 20;

// Whether `bytes` of memory can be had, tested without taking it.
using platform::memory_left;

}  // namespace kippa
