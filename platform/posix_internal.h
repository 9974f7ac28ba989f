// Shared between the posix_*.cpp files of the platform layer only.
#pragma once

#include <string_view>

#include <csignal>
#include <cstdint>
#include <ctime>

#include <sys/types.h>

namespace platform {

// A file by its device and file number, for telling one file from any other
// name of it.
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// What create_anew() answers instead of a descriptor.
constexpr int kCreateFailed = -1;     // errno says why
constexpr int kCreateExists = -2;     // something stands there and `replace` is not set
constexpr int kCreateProtected = -3;  // the file there is `kept`

// Creates `name` in `directory` for writing, always as a new file
// (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 less the umask), so that no
// entry standing there is ever opened. When one stands there and `replace`
// is set, a regular file is unlinked and the name made again: whatever
// shares its data (a hard link) keeps its bytes, and none of its permission
// bits lives on. A symbolic link (ELOOP), a directory (EISDIR) or anything
// else that is no regular file (EEXIST) is refused and left as it is, and
// so is the file `kept`. Safe to call from any thread.
int create_anew(int directory, const char* name, bool replace, const FileIdentity& kept);

// The host time of DOS packed time and date words, the fields taken as
// universal time.
struct timespec dos_timespec(std::uint16_t time_word, std::uint16_t date_word);

// The progress line's share of the terminal (posix_process.cpp): from
// start_progress() on, every write to a standard stream first erases the
// line that draw_progress() drew; end_progress() erases it for good.
// erase_progress_from_signal() is async-signal-safe. stop_progress_line()
// stops the progress thread, if one runs (posix_progress.cpp).
void start_progress();
void draw_progress(std::string_view text);
void end_progress();
void erase_progress_from_signal();
void stop_progress_line();
// Counts the bytes `got` of a read of `fd` when it is the file that the
// progress line shows, which may be a pipe. Safe from any thread.
void note_read(int fd, long got);

// True when standard output or standard error goes to a pipe or a socket;
// true when another process is in this one's process group, as the
// system's list of processes says. Together: a pager started beside the
// run, in its job, may read its output and have its terminal.
bool output_to_a_pipe();
bool shares_its_job();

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
// run the exit hooks before they end the process, on the calling thread
// when another process sent them.
void handle_fault_signals();

// True when the signal was sent by a process (kill, sigqueue) rather than
// raised by the system for the program's own timer or input.
bool sent_by_a_process(const siginfo_t* info);

}  // namespace platform
