// Shared between the posix_*.cpp files of the platform layer only.
#pragma once

namespace platform {

// Runs the hooks registered with at_every_exit, once. Async-signal-safe.
void run_exit_hooks_from_signal();

}  // namespace platform
