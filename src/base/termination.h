// A request to end the program that came from outside (SIGTERM, SIGHUP): set from a signal
// handler, read by the waits that may block for long (a transfer, a key), so that they give up
// and let the program restore the terminal and remove any unfinished file on its way out.
#pragma once

namespace harkopix {

// Async-signal-safe.
void request_termination(int signal_number);
bool termination_requested();

}  // namespace harkopix
