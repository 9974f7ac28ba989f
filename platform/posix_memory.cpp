#include <sys/mman.h>

#include "platform/memory.h"

namespace platform {

bool memory_left(std::size_t bytes) {
  if (bytes == 0) return true;
  // Mapped as the allocator maps a large block, so that the system counts
  // it alike against the address-space limit and the memory it commits.
  void* held = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (held == MAP_FAILED) return false;
  ::munmap(held, bytes);
  return true;
}

}  // namespace platform
