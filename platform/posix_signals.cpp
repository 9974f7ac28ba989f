// The signals that end the process, handled alike by both programs: each
// ends it only after the exit hooks have given the terminal back and kept
// what the program must keep.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/posix_internal.h"

namespace platform {
namespace {

// The thread that set the handlers up: the main one.
pthread_t handling_thread;

// A fault signal that another process sent may land on any thread that
// does not block it, a worker too, where the exit hooks would run while
// the main thread goes on; it is sent on to the main thread, which ends
// the process as for a signal sent to it. A thread's own fault is handled
// where it happens. Not instrumented by AddressSanitizer: before a call
// that does not return it reads the thread's stack bounds through stdio and
// malloc, which deadlocks when the signal came inside malloc.
__attribute__((no_sanitize_address)) void on_fault(int signal_number, siginfo_t* info, void*) {
  if (sent_by_a_process(info) && info->si_pid != ::getpid() &&
      !pthread_equal(pthread_self(), handling_thread)) {
    pthread_kill(handling_thread, signal_number);
    return;
  }
  die_by_signal(signal_number);
}

// A fault from a stack overflow finds no stack to run its handler on
// but this one.
void use_signal_stack() {
  static char stack[1 << 16];
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t ours{};
  ours.ss_sp = stack;
  ours.ss_size = sizeof stack;
  ::sigaltstack(&ours, nullptr);
}

}  // namespace

void set_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal_number, &action, nullptr);
}

void set_handler(int signal_number, void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags | SA_SIGINFO;
  ::sigaction(signal_number, &action, nullptr);
}

void for_each_ending_signal(void (*each)(int signal_number)) {
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                            SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO}) {
    each(signal_number);
  }
#ifdef SIGPWR
  each(SIGPWR);
#endif
#ifdef SIGSTKFLT
  each(SIGSTKFLT);
#endif
#ifdef SIGEMT
  each(SIGEMT);
#endif
#ifdef SIGLOST
  each(SIGLOST);
#endif
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    each(signal_number);
  }
}

void die_by_signal(int signal_number) {
  run_exit_hooks_from_signal();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

void handle_fault_signals() {
  handling_thread = pthread_self();
  use_signal_stack();
  for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
    set_handler(signal_number, on_fault, SA_ONSTACK);
  }
}

bool sent_by_a_process(const siginfo_t* info) {
  return info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL;
}

}  // namespace platform
