// ProgressLine: one line of progress on a terminal (standard error), rewritten in place: a
// carriage return, the new text, and blanks over what is left of a longer one before. No
// escape sequence is written, nor a control byte of the text (one shows as '?'), and the text
// is cut to the terminal's width less one, so that the line never wraps. A line that is not
// enabled (no terminal, --quiet) writes nothing at all. Writes that fail are only lost
// output. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace harkopix::cli {

class ProgressLine {
 public:
  ProgressLine(int fd, bool enabled);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Replaces the line with `text`.
  void show(std::string_view text);
  // Blanks the line and leaves the cursor at its start, for other output to take it.
  void clear();
  // Keeps the line as it is shown and goes on to the next.
  void end();

  // What show() writes after the carriage return for a line that showed `shown` columns:
  // the text made safe and cut to `width` less one columns, then blanks; *columns gets the
  // text's columns (a UTF-8 character counts as one).
  static std::string line_for(std::string_view text, std::size_t shown, std::size_t width,
                              std::size_t* columns);

 private:
  void write(const std::string& bytes) const;

  int fd_;
  bool enabled_;
  std::size_t width_ = 80;
  std::size_t shown_ = 0;  // columns on the line now
};

}  // namespace harkopix::cli
