// What a driver library wrote to standard error during one GPIB operation of the workflow (the
// link opening's finds, an identification, a capture), for the rows under that operation's
// failure: "linux-gpib says: libgpib: ibBoardOpen failed to open device file /dev/gpib0".
// Only a console that captures standard error has such lines (a terminal; in plain mode they
// went to standard error as they were, and nothing is shown twice). Used from one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostic_lines.h"
#include "console/console.h"
#include "workflow/disk_name.h"

namespace harkopix::workflow {

// Rows of at most this many lines: the screen keeps the message above them in view.
inline constexpr std::size_t kShownLibraryLines = 4;

// The rows for the lines since a mark, from the library of that name ("" for one not known by
// name: "the driver library"): "<library> says: TEXT", one a line, each cut to two screen rows.
// TEXT is in code page 437 as the screen shows it: a character of the locale's encoding that
// the code page lacks becomes '?', a tab a blank; other control bytes stay, which the screen
// shows as their glyphs. More lines than kShownLibraryLines end in a row that says how many
// more there are and that they follow on standard error at the end.
std::vector<std::string> library_rows(std::string_view library, const DiagnosticLines::Since& since,
                                      NameEncoding encoding);

class LibrarySays {
 public:
  // Marks the start of the operation; `lines` may be nullptr (nothing is captured).
  explicit LibrarySays(DiagnosticLines* lines);

  // Writes the rows for what came since the mark, each broken at blanks (Console::write_words);
  // nothing when nothing came.
  void write(Console& console, std::string_view library) const;

 private:
  DiagnosticLines* lines_;
  DiagnosticLines::Mark mark_ = 0;
};

}  // namespace harkopix::workflow
