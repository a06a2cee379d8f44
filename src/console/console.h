// Console: the operations the workflow uses on the 80x25 screen and the keyboard: clear,
// colours, cursor, writing, the status row and line input with its conversions, "Redo from
// start" and Ctrl-C/Ctrl-Break. It owns the Screen model and a ConsoleDevice that shows it.
// Used from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/console_device.h"
#include "console/row_breaker.h"
#include "console/screen.h"

namespace harkopix {

class Console {
 public:
  explicit Console(std::unique_ptr<ConsoleDevice> device);

  void clear();
  void set_colours(int foreground, int background);
  void locate(int row, int column);
  void write(std::string_view text);            // no line end
  void write_line(std::string_view text = {});  // the text, then a line end
  // A text that may be longer than a row (a failure's cause, a library's line) as lines broken
  // at blanks (break_into_rows), each with a line end; never a word cut at the row's end. It
  // starts on a row of its own unless it fits after the cursor.
  void write_words(std::string_view text);
  // Row 25, in black on light grey (attribute 0x70); it never scrolls and the window never
  // writes it. A text longer than the row is shortened at a word and ends in "...". Shown at
  // once.
  void set_status(std::string_view text);
  // Draws the model now: before the program blocks on something other than a key.
  void show();
  // Ctrl-C as SIGINT during a transfer (ConsoleDevice::set_break_signal); off again after it.
  void set_break_signal(bool on) { device_->set_break_signal(on); }

  // Line input into a text or a 16-bit integer, with every rule of the editor and of the
  // conversion; an invalid line is asked for again after "Redo from start". An empty optional
  // means the run is over: Ctrl-C was pressed (and its messages and key wait are done), the
  // input ended, or the program was told to end. The caller ends the program at once.
  std::optional<std::string> input_text(std::string_view prompt, bool no_question_mark);
  std::optional<std::int16_t> input_int16(std::string_view prompt, bool no_question_mark);

  // What came to standard error while the console holds it (a driver library's lines), or
  // nullptr when standard error is left alone.
  DiagnosticLines* diagnostics() { return device_->diagnostics(); }

  // Whether a person reads the screen and types the keys (a terminal), not a script.
  bool interactive() const { return device_->interactive(); }

  // The break of Ctrl-C at a line input, for a Ctrl-C that came while no line was edited (a
  // transfer stopped by it): "*Break*" at the cursor, "Hit any key to return to system" and the
  // key wait. The caller then ends the program.
  void show_break();

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

 private:
  // Edits one line; empty when the run is over.
  std::optional<std::string> edit_line(std::string_view prompt, bool no_question_mark);

  Screen screen_;
  std::unique_ptr<ConsoleDevice> device_;
};

}  // namespace harkopix
