// DiagnosticLines: the lines that reached the program's standard error from elsewhere (a driver
// library's diagnostics, "libgpib: ibBoardOpen failed to open device file /dev/gpib0") while the
// program holds it, numbered in the order they began. A caller marks the start of an operation
// and, when it failed, asks for the lines that came since: what the library said about it.
// Only the last lines are kept, so the oldest of those since a mark may be gone; the answer
// says how many. Implementations are thread-safe: the lines may be written by any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harkopix {

class DiagnosticLines {
 public:
  using Mark = std::uint64_t;

  struct Since {
    // Oldest first, without their line ends; the last may still lack its end. A line longer
    // than the bound is cut there and ends in kCut.
    std::vector<std::string> lines;
    // Lines since the mark that are no longer kept (they came before those above).
    std::uint64_t not_kept = 0;
  };

  virtual ~DiagnosticLines() = default;

  // Takes in what has been written so far and returns the number of the next line to begin.
  virtual Mark mark() = 0;
  // Takes in what has been written so far and returns the lines that began at `mark` or later.
  virtual Since since(Mark mark) = 0;

  // What a line cut at its bound ends in.
  static constexpr std::string_view kCut = " [cut]";
};

}  // namespace harkopix
