// ConsoleSignals: the signals that reach the console while it runs, as flags. The handlers only
// set flags: SIGINT marks a break (taken at the next key read), SIGTERM and SIGHUP request the
// end of the program (base/stop_request.h), SIGWINCH marks a new terminal size. wait_readable()
// is where a key read sleeps: it wakes for input, for its time limit or for any of these
// signals, without the race of a signal that comes just before the wait.
// One instance at a time; the handlers in place before are put back by the destructor.
#pragma once

#include <signal.h>

namespace harkopix {

class ConsoleSignals {
 public:
  explicit ConsoleSignals(bool watch_resize);
  ~ConsoleSignals();
  ConsoleSignals(const ConsoleSignals&) = delete;
  ConsoleSignals& operator=(const ConsoleSignals&) = delete;

  // Each gives true once per signal (or burst of signals) that came since the last call.
  bool take_interrupt();
  bool take_resize();

  enum class Wait { kReadable, kTimeout, kSignal, kError };
  // Waits until `fd` can be read, `timeout_ms` passed (-1: no limit) or one of the signals
  // above came; kSignal also when a flag was already set before the call.
  Wait wait_readable(int fd, int timeout_ms);

 private:
  bool watch_resize_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
  struct sigaction old_winch_ {};
};

}  // namespace harkopix
