/*
 * Rewrites one terminal row in place by remembering in shown_ how many columns the last text took.
 * show() has line_for() cut the new text and pad it over the old one. clear() and end() set the
 * count back to zero, so the destructor's clear() writes nothing after either.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>

#include "base/write_all.h"
#include "cli/command_output.h"

namespace harkopix::cli {

ProgressLine::ProgressLine(int fd, bool enabled) : fd_(fd), enabled_(enabled) {
  winsize size{};
  // When the size cannot be read, or is 0 or 1 column, the default of 80 stays.
  if (enabled_ && ::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) width_ = size.ws_col;
}

std::string ProgressLine::line_for(std::string_view text, std::size_t shown, std::size_t width,
                                   std::size_t* columns) {
  const std::size_t room = width > 1 ? width - 1 : 1;
  std::string line = shown_safely(text);
  std::size_t n = 0;
  std::size_t end = 0;
  for (; end < line.size(); ++end) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and take no column. The cut falls only
    // on a byte that starts a character, so none is split.
    const bool continuation = (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80;
    if (continuation) continue;
    if (n == room) break;
    ++n;
  }
  line.resize(end);
  // After a text of 30 columns, one of 22 gets 8 blanks.
  if (shown > n) line += std::string(shown - n, ' ');
  *columns = n;
  return line;
}

void ProgressLine::write(const std::string& bytes) const {
  write_all(fd_, bytes, "writing the progress");
}

void ProgressLine::show(std::string_view text) {
  if (!enabled_) return;
  std::size_t columns = 0;
  write("\r" + line_for(text, shown_, width_, &columns));
  shown_ = columns;
}

void ProgressLine::clear() {
  if (!enabled_ || shown_ == 0) return;
  write("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

void ProgressLine::end() {
  if (!enabled_ || shown_ == 0) return;
  write("\n");
  shown_ = 0;
}

}  // namespace harkopix::cli
