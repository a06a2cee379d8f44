/*
 * Keeps the signal number in a volatile sig_atomic_t, which a handler may write; any nonzero value
 * is a request, and nothing here clears it.
 */
#include "base/termination.h"

#include <csignal>
#include <utility>

namespace harkopix {
namespace {
volatile std::sig_atomic_t g_termination_signal = 0;
}

void request_termination(int signal_number) { g_termination_signal = signal_number; }
bool termination_requested() { return g_termination_signal != 0; }

Status termination_status(std::string context) {
  return Status::aborted(std::move(context), "the program was told to end");
}

}  // namespace harkopix
