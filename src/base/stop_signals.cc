#include "base/stop_signals.h"

#include "base/stop_request.h"

namespace harkopix {
namespace {

// C linkage ignores the unnamed namespace: the names are the file's own.
extern "C" void stop_signals_break(int) { request_break(); }
extern "C" void stop_signals_termination(int signal_number) { request_termination(signal_number); }

// A signal the parent had ignored stays ignored: SIGINT for a shell's background job, SIGHUP
// under nohup.
void install(int signal_number, void (*handler)(int), struct sigaction* old, bool keep_ignored) {
  sigaction(signal_number, nullptr, old);
  if (keep_ignored && (old->sa_flags & SA_SIGINFO) == 0 && old->sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // The waits look at the flags at least every second; other calls carry on undisturbed.
  sa.sa_flags = SA_RESTART;
  sigaction(signal_number, &sa, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
  install(SIGINT, stop_signals_break, &old_int_, true);
  install(SIGTERM, stop_signals_termination, &old_term_, false);
  install(SIGHUP, stop_signals_termination, &old_hup_, true);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
}

}  // namespace harkopix
