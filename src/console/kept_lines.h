// KeptLines: bytes written to a stream, cut into lines and numbered in the order they began,
// of which only the last `max_lines` are kept (an unended one among them), each at most
// `max_line_bytes` long (the rest of a longer line is dropped and the line marked as cut). Memory
// stays within those bounds however much is written. The store of StderrCapture; plain data, not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostic_lines.h"

namespace harkopix {

class KeptLines {
 public:
  KeptLines(std::size_t max_lines, std::size_t max_line_bytes);

  // Takes bytes in as they come: a line ends at LF (a CR before it is dropped), and the bytes
  // after the last LF wait for the rest of their line.
  void feed(std::string_view bytes);

  // The number the next line to begin will get; a line that has begun and not ended has its
  // number already.
  DiagnosticLines::Mark next_number() const { return begun_; }
  DiagnosticLines::Since since(DiagnosticLines::Mark mark) const;

  // Everything kept, as it goes to the real standard error at the end: a line that says how
  // many lines were not kept (when some were not), then each kept line with its line end, the
  // unended one too.
  std::string report() const;

 private:
  struct Line {
    DiagnosticLines::Mark number = 0;
    std::string text;
    bool cut = false;
  };

  void end_line();
  static std::string shown(const Line& line);

  const std::size_t max_lines_;
  const std::size_t max_line_bytes_;
  std::deque<Line> kept_;
  std::optional<Line> open_;  // begun, not ended yet
  DiagnosticLines::Mark begun_ = 0;
};

}  // namespace harkopix
