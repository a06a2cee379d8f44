#include "console/console_signals.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "base/stop_request.h"

namespace harkopix {
namespace {

volatile std::sig_atomic_t g_resize = 0;

extern "C" void on_interrupt(int) { request_break(); }
extern "C" void on_resize(int) { g_resize = 1; }
extern "C" void on_termination(int signal_number) { request_termination(signal_number); }

void install(int signal_number, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Restarting keeps other blocking calls of the program undisturbed; the console's own wait
  // (ppoll) is interrupted regardless.
  sa.sa_flags = SA_RESTART;
  sigaction(signal_number, &sa, old);
}

sigset_t watched(bool resize) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (resize) sigaddset(&set, SIGWINCH);
  return set;
}

}  // namespace

ConsoleSignals::ConsoleSignals(bool watch_resize) : watch_resize_(watch_resize) {
  take_break();
  g_resize = 0;
  install(SIGINT, on_interrupt, &old_int_);
  install(SIGTERM, on_termination, &old_term_);
  install(SIGHUP, on_termination, &old_hup_);
  if (watch_resize_) install(SIGWINCH, on_resize, &old_winch_);
}

ConsoleSignals::~ConsoleSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
  if (watch_resize_) sigaction(SIGWINCH, &old_winch_, nullptr);
}

bool ConsoleSignals::take_interrupt() { return take_break(); }

bool ConsoleSignals::take_resize() {
  if (g_resize == 0) return false;
  g_resize = 0;
  return true;
}

ConsoleSignals::Wait ConsoleSignals::wait_readable(int fd, int timeout_ms) {
  // The signals stay blocked from the look at the flags until ppoll() atomically lets them in.
  const sigset_t set = watched(watch_resize_);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  if (break_pending() || termination_requested() || (watch_resize_ && g_resize != 0)) {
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
