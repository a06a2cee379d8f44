// TerminalModeGuard: raw mode for the controlling terminal, as an RAII guard. The mode found at
// start is restored by the destructor (or restore()). For the ways out that skip destructors the
// guard arms the last-resort path of base/last_resort.h: a fatal signal sends the reset bytes
// and restores the mode with async-signal-safe calls only, then takes its default course. The
// shell's job control gets the same through leave_for_stop() and back_from_stop(), which the
// console's SIGTSTP and SIGCONT handlers call. One guard at a time; not thread-safe.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "base/status.h"

namespace harkopix {

class TerminalModeGuard {
 public:
  // Raw mode on `fd`: no echo, no line editing, no signals from keys (Ctrl-C comes as a byte),
  // no output processing. Typeahead is kept. `reset_bytes` (colours off, cursor on) is what the
  // last-resort path and a stop write before they restore the mode.
  static Status enter(int fd, const std::string& reset_bytes,
                      std::unique_ptr<TerminalModeGuard>* guard);
  ~TerminalModeGuard();
  TerminalModeGuard(const TerminalModeGuard&) = delete;
  TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;

  // Puts the saved mode back and disarms the last-resort path; later calls do nothing.
  void restore();

  // On: Ctrl-C raises SIGINT instead of coming as a byte (ISIG with VINTR alone: VQUIT and
  // VSUSP are disabled, so Ctrl-\ and Ctrl-Z stay bytes), and NOFLSH keeps the signal from
  // dropping typeahead and output. Off: raw mode as entered. Both at once (TCSANOW), typeahead
  // kept; a continue after a stop brings back the mode last set here.
  Status set_break_signal(bool on);

  // Async-signal-safe; they do nothing while no guard is active. Before the process stops:
  // the reset bytes and the saved mode. After it continued: the raw mode again.
  static void leave_for_stop();
  static void back_from_stop();

 private:
  TerminalModeGuard() = default;
  bool active_ = false;
};

}  // namespace harkopix
