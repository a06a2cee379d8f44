#include "console/console_signals.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "base/stop_request.h"
#include "console/terminal_mode.h"

namespace harkopix {
namespace {

volatile std::sig_atomic_t g_resize = 0;
volatile std::sig_atomic_t g_continued = 0;

extern "C" void on_interrupt(int) { request_break(); }
extern "C" void on_resize(int) { g_resize = 1; }
extern "C" void on_termination(int signal_number) { request_termination(signal_number); }

extern "C" void on_continue(int) {
  const int saved_errno = errno;
  TerminalModeGuard::back_from_stop();
  g_continued = 1;
  errno = saved_errno;
}

extern "C" void on_stop(int) {
  const int saved_errno = errno;
  TerminalModeGuard::leave_for_stop();
  // The stop itself is the default action, put in place for the moment of a raise() that
  // gets through the mask.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigset_t old;
  sigprocmask(SIG_UNBLOCK, &tstp, &old);
  raise(SIGTSTP);
  // Here after SIGCONT, or at once where the system does not stop the process (a process
  // group without a job-control shell is never stopped by SIGTSTP).
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  // The SIGCONT, blocked while we run, comes next and does the same once more.
  TerminalModeGuard::back_from_stop();
  g_continued = 1;
  errno = saved_errno;
}

void install(int signal_number, void (*handler)(int), struct sigaction* old, int also_blocked = 0) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  if (also_blocked != 0) sigaddset(&sa.sa_mask, also_blocked);
  // Restarting keeps other blocking calls of the program undisturbed; the console's own wait
  // (ppoll) is interrupted regardless.
  sa.sa_flags = SA_RESTART;
  sigaction(signal_number, &sa, old);
}

sigset_t watched(bool terminal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (terminal) {
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
  }
  return set;
}

}  // namespace

ConsoleSignals::ConsoleSignals(bool terminal) : terminal_(terminal) {
  take_break();
  g_resize = 0;
  g_continued = 0;
  install(SIGINT, on_interrupt, &old_int_);
  install(SIGTERM, on_termination, &old_term_);
  install(SIGHUP, on_termination, &old_hup_);
  if (!terminal_) return;
  install(SIGWINCH, on_resize, &old_winch_);
  install(SIGCONT, on_continue, &old_cont_, SIGTSTP);
  // A parent that ignores SIGTSTP wants no stops: it stays ignored.
  sigaction(SIGTSTP, nullptr, &old_tstp_);
  stop_taken_ = old_tstp_.sa_handler != SIG_IGN;
  if (stop_taken_) install(SIGTSTP, on_stop, nullptr, SIGCONT);
}

ConsoleSignals::~ConsoleSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
  if (!terminal_) return;
  sigaction(SIGWINCH, &old_winch_, nullptr);
  sigaction(SIGCONT, &old_cont_, nullptr);
  if (stop_taken_) sigaction(SIGTSTP, &old_tstp_, nullptr);
}

bool ConsoleSignals::take_interrupt() { return take_break(); }

bool ConsoleSignals::take_resize() {
  if (g_resize == 0) return false;
  g_resize = 0;
  return true;
}

bool ConsoleSignals::take_continued() {
  if (g_continued == 0) return false;
  g_continued = 0;
  return true;
}

ConsoleSignals::Wait ConsoleSignals::wait_readable(int fd, int timeout_ms) {
  // The signals stay blocked from the look at the flags until ppoll() atomically lets them in.
  const sigset_t set = watched(terminal_);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  if (break_pending() || termination_requested() ||
      (terminal_ && (g_resize != 0 || g_continued != 0))) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return Wait::kSignal;
  }
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  struct timespec ts {};
  ts.tv_sec = timeout_ms / 1000;
  ts.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
  const int r = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &ts, &old);
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (r > 0) return Wait::kReadable;  // also POLLHUP or POLLERR: the read tells
  if (r == 0) return Wait::kTimeout;
  return err == EINTR ? Wait::kSignal : Wait::kError;
}

}  // namespace harkopix
