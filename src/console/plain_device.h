// PlainDevice: the ConsoleDevice for standard input or output that is not a terminal. The
// console's texts go out as lines (trailing blanks cut, no control sequences: every byte is
// shown as its code-page-437 glyph, so nothing written can drive a terminal even when standard
// output is one), and keys are the characters of the lines of standard input. This is how a
// script drives the program. Used from one thread.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "console/console_device.h"
#include "console/console_signals.h"
#include "console/cp437.h"

namespace harkopix {

class PlainDevice : public ConsoleDevice {
 public:
  // Reads from `in_fd` and writes to `out_fd`; the descriptors stay the caller's. Whether
  // `in_fd` is a terminal is looked at once.
  PlainDevice(int in_fd, int out_fd, GlyphSet glyphs);

  void text(std::string_view bytes) override;
  void line_end() override;
  // A line that is open is ended, so that what follows a clear starts on a line of its own.
  void cleared() override;
  // Writes what the open line holds so far (blanks at its end wait for the next text, unless
  // standard input is a terminal: its echo of the answer follows them).
  void show(const Screen& screen) override;
  // The characters of the next input line, then kEnter (a CR before the LF is dropped); a last
  // line without LF counts as a line. kEndOfInput at the end, kBreak after a SIGINT,
  // kTerminate after SIGTERM or SIGHUP.
  Key read_key() override;
  bool interactive() const override { return false; }
  // The echo of the line for input that is not a terminal; a terminal (TERM=dumb, cooked
  // mode) echoed it already, Enter's line end included, so the open line is only closed.
  void typed_line(std::string_view line, bool entered) override;
  void beep() override {}
  // A script's input is never typed ahead by mistake: nothing is dropped.
  void discard_typeahead() override {}

 private:
  void flush_line(bool end);
  bool read_line();
  void queue_line(std::string_view line);

  int in_fd_;
  int out_fd_;
  bool input_echoed_;  // standard input is a terminal, which echoes what is typed
  GlyphSet glyphs_;
  ConsoleSignals signals_;
  std::string line_;  // glyphs of the open line not yet written
  bool line_open_ = false;
  std::string input_;  // bytes read but not yet made keys
  std::deque<Key> keys_;
  bool input_ended_ = false;
};

}  // namespace harkopix
