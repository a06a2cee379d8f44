// ConsoleSignals: the signals that reach the console while it runs. The handlers only set flags
// or make async-signal-safe calls: SIGINT marks a break (taken at the next key read), SIGTERM
// and SIGHUP request the end of the program (base/stop_request.h). On a terminal also: SIGWINCH
// marks a new terminal size; SIGTSTP (the shell's job control; Ctrl-Z itself is a plain key in
// raw mode) gives the terminal back as the shell had it and stops the process, and when it
// continues (SIGCONT, also after a SIGSTOP) raw mode comes back and a flag asks for the whole
// screen to be drawn again. wait_readable() is where a key read sleeps: it wakes for input, for
// its time limit or for any of these signals, without the race of a signal that comes just
// before the wait. One instance at a time; the handlers in place before are put back by the
// destructor.
#pragma once

#include <signal.h>

namespace harkopix {

class ConsoleSignals {
 public:
  // `terminal`: the console draws on a terminal in raw mode (TerminalModeGuard).
  explicit ConsoleSignals(bool terminal);
  ~ConsoleSignals();
  ConsoleSignals(const ConsoleSignals&) = delete;
  ConsoleSignals& operator=(const ConsoleSignals&) = delete;

  // Each gives true once per signal (or burst of signals) that came since the last call.
  bool take_interrupt();
  bool take_resize();
  // The process continued after a stop: the terminal may show anything now.
  bool take_continued();

  enum class Wait { kReadable, kTimeout, kSignal, kError };
  // Waits until `fd` can be read, `timeout_ms` passed (-1: no limit) or one of the signals
  // above came; kSignal also when a flag was already set before the call.
  Wait wait_readable(int fd, int timeout_ms);

 private:
  bool terminal_;
  bool stop_taken_ = false;  // SIGTSTP was not ignored when we came
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
  struct sigaction old_winch_ {};
  struct sigaction old_tstp_ {};
  struct sigaction old_cont_ {};
};

}  // namespace harkopix
