// ConsoleDevice: what the Console needs from the world outside the screen model. Two back ends:
// the terminal (raw mode, terminfo, draws the Screen) and plain mode for standard input or
// output that is not a terminal (writes the same texts as lines, reads lines).
// Used from one thread; the terminal device restores the terminal in its destructor.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/diagnostic_lines.h"
#include "console/key.h"
#include "console/screen.h"

namespace harkopix {

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // The output as a stream, as the console makes it: texts, line ends, clears. A device that
  // draws the Screen model may ignore these.
  virtual void text(std::string_view bytes) = 0;
  virtual void line_end() = 0;
  virtual void cleared() = 0;
  // Brings what the user sees up to date with the model (the terminal draws changed cells).
  virtual void show(const Screen& screen) = 0;

  // Blocks until a key comes. A plain device gives the characters of one line of standard
  // input, then kEnter; at the end of input kEndOfInput.
  virtual Key read_key() = 0;
  // A plain device reads whole lines; the line editor does not echo for it.
  virtual bool interactive() const = 0;
  // The line typed at a line input as it stands when the input ends, with Enter (`entered`)
  // or a break. The output of a device that is not interactive carries it as the echo that
  // its input did not show (a pipe); then, after Enter, the line end. Input that a terminal
  // echoed as it was typed shows it already, with the Enter's line end.
  virtual void typed_line(std::string_view line, bool entered) {
    if (!interactive() && !line.empty()) text(line);
    if (entered) line_end();
  }
  virtual void beep() = 0;
  virtual void discard_typeahead() = 0;

  // Where the first output goes: the Screen position of the cursor that the program was
  // started with (the terminal's cursor; row 1, column 1 for plain mode). The console moves the
  // Screen's cursor there before it writes anything.
  struct Position {
    int row = 1;
    int column = 1;
  };
  virtual Position start_position() const { return {}; }

  // For a transfer, while no key is read: on, Ctrl-C raises SIGINT (a break, as one from
  // outside) instead of waiting in the input as a key; off, it is a key again. Keys typed
  // meanwhile are kept. A device without a keyboard of its own does nothing.
  virtual void set_break_signal(bool /*on*/) {}

  // The lines that came to standard error while the device holds it, or nullptr when standard
  // error is left alone (plain mode: it goes where it went).
  virtual DiagnosticLines* diagnostics() { return nullptr; }
};

// The terminal device when standard input and output are both terminals, else plain mode.
std::unique_ptr<ConsoleDevice> make_console_device();

}  // namespace harkopix
