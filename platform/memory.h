// Memory tested for, not taken: before work that only makes a run faster.
#pragma once

#include <cstddef>

namespace platform {

// Whether `bytes` of memory can be had now: mapped for a moment, never
// touched, and given back. The allocator is not asked, so the test leaves
// it as it was: the C library's, having given back a large block, serves
// blocks up to that size from its heap from then on, which a test of
// 28 MiB made slower for the blocks of the threads that decode xz.
bool memory_left(std::size_t bytes);

}  // namespace platform
