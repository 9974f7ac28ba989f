#include "platform/library.h"

#include <cstring>
#include <mutex>

#include <dlfcn.h>

namespace platform {

void* library_function(const char* library, const char* symbol) {
  // dlopen() hands out the same handle for a library loaded already, so
  // none is kept here; the library is never closed.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return dlsym(handle, symbol);
}

}  // namespace platform
