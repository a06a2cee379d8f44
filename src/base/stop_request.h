// Requests to stop that come from outside the program, set from signal handlers and read by
// every wait that may block for long (a transfer, a key, a connection):
// - termination (SIGTERM, SIGHUP): the program ends; every wait gives up at once, so that the
//   terminal is restored and any unfinished file removed on the way out;
// - break (SIGINT; during a transfer the terminal turns Ctrl-C into SIGINT too): the console
//   takes it at the next line input. While a BreakableScope is alive (a transfer) it ends the
//   waits as well, and the caller then shows the break as a line input would.
// The flags are process-wide and lock-free atomics: the setters are async-signal-safe, and any
// thread may read them.
#pragma once

#include <string>

#include "base/status.h"

namespace harkopix {

void request_termination(int signal_number);
bool termination_requested();
// The signal of the termination request (SIGTERM, SIGHUP), 0 when there is none: a command's
// exit code tells it (128 + the number).
int termination_signal();

void request_break();
bool break_pending();
// True once for each break (or burst of breaks) since the last call; clears the flag.
bool take_break();

// While one is alive, a pending break is a request to stop for the waits (stop_requested()).
// Scopes nest. Used from the thread that makes the waits.
class BreakableScope {
 public:
  BreakableScope();
  ~BreakableScope();
  BreakableScope(const BreakableScope&) = delete;
  BreakableScope& operator=(const BreakableScope&) = delete;
};

// What a long wait looks at: a termination, or a break inside a BreakableScope.
bool stop_requested();

// What a wait returns when it gives up for such a request, under `context`: kAborted with
// "the program was told to end" or "stopped by Ctrl-C".
Status stop_status(std::string context);
// The same for a termination alone, for the waits that a break does not end.
Status termination_status(std::string context);

}  // namespace harkopix
