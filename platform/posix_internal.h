// Shared between the posix_*.cpp files of the platform layer only.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>

namespace platform {

// The host time of DOS packed time and date words, the fields taken as
// universal time.
struct timespec dos_timespec(std::uint16_t time_word, std::uint16_t date_word);

// Runs the hooks registered with at_every_exit, once. Async-signal-safe.
void run_exit_hooks_from_signal();

// True once a second interrupt asked to end the run at once: reads and
// writes then fail with EINTR, so that the run ends through its failure
// exit, which keeps what the output streams hold.
bool abort_requested();

// Sets `handler` for `signal_number`, with nothing blocked while it runs.
void set_handler(int signal_number, void (*handler)(int), int flags);
void set_handler(int signal_number, void (*handler)(int, siginfo_t*, void*), int flags);

// Calls `each` with every signal that by default ends the process and that
// no fault of the program raises (SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, the real-time signals, ...), as far as the system
// defines them.
void for_each_ending_signal(void (*each)(int signal_number));

// Runs the exit hooks and ends the process by `signal_number`, as its
// default action would have ended it. Async-signal-safe.
[[noreturn]] void die_by_signal(int signal_number);

// The faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS)
// run the exit hooks before they end the process.
void handle_fault_signals();

// True when the signal was sent by a process (kill, sigqueue) rather than
// raised by the system for the program's own timer or input.
bool sent_by_a_process(const siginfo_t* info);

}  // namespace platform
