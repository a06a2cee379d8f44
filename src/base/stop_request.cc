#include "base/stop_request.h"

#include <csignal>
#include <utility>

namespace harkopix {
namespace {
volatile std::sig_atomic_t g_termination_signal = 0;
volatile std::sig_atomic_t g_break = 0;
int g_breakable = 0;
}  // namespace

void request_termination(int signal_number) { g_termination_signal = signal_number; }
bool termination_requested() { return g_termination_signal != 0; }

void request_break() { g_break = 1; }
bool break_pending() { return g_break != 0; }
bool take_break() {
  if (g_break == 0) return false;
  g_break = 0;
  return true;
}

BreakableScope::BreakableScope() { ++g_breakable; }
BreakableScope::~BreakableScope() { --g_breakable; }

bool stop_requested() { return termination_requested() || (g_breakable > 0 && g_break != 0); }

Status stop_status(std::string context) {
  if (!termination_requested() && g_break != 0)
    return Status::aborted(std::move(context), "stopped by Ctrl-C");
  return termination_status(std::move(context));
}

Status termination_status(std::string context) {
  return Status::aborted(std::move(context), "the program was told to end");
}

}  // namespace harkopix
