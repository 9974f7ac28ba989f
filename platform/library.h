// Shared libraries loaded when a run first needs them, so that a run that
// never does is spared their loading: the pages the loader touches count
// in every run's memory.
#pragma once

namespace platform {

// The address of the function `symbol` in the shared library `library`
// (a name as the loader looks for it, "libname.so.N"), which is loaded
// the first time and stays loaded. Null when either cannot be had.
void* library_function(const char* library, const char* symbol);

}  // namespace platform
