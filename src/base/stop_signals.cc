#include "base/stop_signals.h"

#include "base/stop_request.h"

namespace harkopix {
namespace {

extern "C" void on_break(int) { request_break(); }
extern "C" void on_termination(int signal_number) { request_termination(signal_number); }

void install(int signal_number, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // The waits look at the flags at least every second; other calls carry on undisturbed.
  sa.sa_flags = SA_RESTART;
  sigaction(signal_number, &sa, old);
}

}  // namespace

StopSignals::StopSignals() {
  install(SIGINT, on_break, &old_int_);
  install(SIGTERM, on_termination, &old_term_);
  install(SIGHUP, on_termination, &old_hup_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
}

}  // namespace harkopix
