/*
 * Keeps two process-wide flags and a nesting counter, and derives from them one answer for waits
 * and one status to return. The setters only store, so a handler may call them. A wait polls
 * stop_requested() and, when it is true, returns stop_status().
 */
#include "base/stop_request.h"

#include <atomic>
#include <utility>

namespace harkopix {
namespace {
std::atomic<int> g_termination_signal{0};
std::atomic<int> g_break{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers set these");
int g_breakable = 0;  // only on the thread that makes the waits
}  // namespace

void request_termination(int signal_number) { g_termination_signal = signal_number; }
bool termination_requested() { return g_termination_signal != 0; }
int termination_signal() { return g_termination_signal; }

void request_break() { g_break = 1; }
bool break_pending() { return g_break != 0; }
// Reading and clearing are one atomic step, so a break set between them cannot be lost.
bool take_break() { return g_break.exchange(0) != 0; }

BreakableScope::BreakableScope() { ++g_breakable; }
BreakableScope::~BreakableScope() { --g_breakable; }

bool stop_requested() { return termination_requested() || (g_breakable > 0 && g_break != 0); }

// Termination wins when both flags are set.
Status stop_status(std::string context) {
  if (!termination_requested() && g_break != 0)
    return Status::aborted(std::move(context), "stopped by Ctrl-C");
  return termination_status(std::move(context));
}

Status termination_status(std::string context) {
  return Status::aborted(std::move(context), "the program was told to end");
}

}  // namespace harkopix
