// TerminalDevice: the ConsoleDevice for a terminal. It puts the terminal in raw mode, reads
// keys through the KeyDecoder and draws the Screen through the TerminalRenderer; texts, line
// ends and clears as a stream are ignored, since the Screen model holds them.
//
// The terminal is not cleared at start: output begins where the shell left the cursor. The
// end (destructor, finish(), exit() through atexit, std::terminate, a fatal signal) leaves the
// last screen visible, resets colours, shows the cursor below the text and restores the mode.
// A stop of the shell's job control (SIGTSTP) gives the terminal back until the process
// continues; then raw mode returns and the next show() or key read draws the whole screen.
// A terminal smaller than 80x25 is asked once to grow to 80x25; when it does not within a
// moment it shows a notice, worded whole and naming its size, until it is resized. While the device
// is up, standard error goes to a pipe (StderrCapture) instead of the screen; the end writes what
// came there to the real standard error, below the last screen, once the terminal is restored. One
// instance at a time, used from one thread.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/status.h"
#include "console/console_device.h"
#include "console/console_signals.h"
#include "console/key_decoder.h"
#include "console/stderr_capture.h"
#include "console/terminal_mode.h"
#include "console/terminal_renderer.h"

namespace harkopix {

class TerminalDevice : public ConsoleDevice {
 public:
  // On standard input and output, which must be a terminal known to the terminal database.
  // Draws without colours when NO_COLOR is set and not empty.
  static Status open(std::unique_ptr<TerminalDevice>* device);
  ~TerminalDevice() override;

  void text(std::string_view) override {}
  void line_end() override {}
  void cleared() override {}
  void show(const Screen& screen) override;
  // Ctrl-C or a SIGINT gives kBreak, SIGTERM or SIGHUP kTerminate, as does a terminal that went
  // away. While the terminal is too small only Ctrl-C and the end are taken; a break there ends
  // the run at once: the read after it (the break's key wait) gives kTerminate. A break given
  // before the notice came lets the key that its wait asks for through.
  Key read_key() override;
  bool interactive() const override { return true; }
  void beep() override;
  void discard_typeahead() override;
  Position start_position() const override { return start_; }
  // ISIG with Ctrl-C alone (TerminalModeGuard::set_break_signal). A terminal that refuses it
  // keeps Ctrl-C a key, which the next line input takes as the break.
  void set_break_signal(bool on) override;
  // nullptr when standard error could not be captured (it then reaches the screen).
  DiagnosticLines* diagnostics() override { return stderr_.get(); }

  // Brings the terminal back to the shell; later calls, and the destructor, do nothing.
  void finish();

 private:
  TerminalDevice(const TerminalCaps& caps, ColourUse colours, int rows, int columns);
  Status start();
  void locate_start();
  void follow_size();
  // After a stop: the shell wrote over the terminal and may have left keypad mode; all of it
  // is drawn again.
  void draw_anew();
  void draw();
  // Asks a terminal that is too small to grow and waits a moment for it; true when it did.
  bool ask_to_grow();
  Key give_break();
  void send(const std::string& bytes);
  // Reads what is there into the decoder; false when the terminal is gone.
  bool read_input();
  // When the terminal grows past the notice: the keys typed while it stood but not read yet
  // go with it, apart from a Ctrl-C.
  void drop_keys_under_notice();

  KeyDecoder decoder_;
  TerminalRenderer renderer_;
  std::unique_ptr<TerminalModeGuard> mode_;
  std::unique_ptr<ConsoleSignals> signals_;
  std::unique_ptr<StderrCapture> stderr_;  // kept after finish(): its lines can still be read
  std::deque<Key> typed_;                  // keys decoded while waiting for the cursor position
  std::optional<Screen> screen_;           // the last one shown
  Position start_;
  bool notice_shown_ = false;
  std::pair<int, int> notice_size_;  // the rows and columns the notice names
  bool grow_asked_ = false;
  bool break_given_ = false;  // a break went to the console, which now ends the run
  bool end_at_once_ = false;  // that break came while the notice stood: no key wait after it
  bool finished_ = false;
  bool broken_ = false;  // a write failed: the terminal is gone
};

}  // namespace harkopix
