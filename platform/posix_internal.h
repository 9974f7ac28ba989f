// Shared between the posix_*.cpp files of the platform layer only.
#pragma once

namespace platform {

// Runs the hooks registered with at_every_exit, once. Async-signal-safe.
void run_exit_hooks_from_signal();

// True once a second interrupt asked to end the run at once: reads and
// writes then fail with EINTR, so that the run ends through its failure
// exit, which keeps what the output streams hold.
bool abort_requested();

}  // namespace platform
