// A request to end the program that came from outside (SIGTERM, SIGHUP): set from a signal
// handler, read by the waits that may block for long (a transfer, a key), so that they give up
// and let the program restore the terminal and remove any unfinished file on its way out.
#pragma once

#include <string>

#include "base/status.h"

namespace harkopix {

// Async-signal-safe.
void request_termination(int signal_number);
bool termination_requested();

// What a wait returns when it gives up for such a request: kAborted, "the program was told to
// end", under `context`.
Status termination_status(std::string context);

}  // namespace harkopix
