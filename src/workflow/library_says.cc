/*
 * Turns the lines captured since a mark into console rows. LibrarySays takes the mark when it is
 * built, so it must exist before the operation starts; write() fetches what came since and has
 * library_rows() convert and limit it.
 */
#include "workflow/library_says.h"

#include <algorithm>
#include <cstdint>

#include "console/cp437.h"
#include "console/row_breaker.h"
#include "console/screen.h"

namespace harkopix::workflow {
namespace {

constexpr std::size_t kRowsPerLine = 2;

// A line as the screen shows it (see library_rows).
std::string to_screen(std::string_view line, NameEncoding encoding) {
  std::string shown;
  shown.reserve(line.size());
  while (!line.empty()) {
    const auto lead = static_cast<std::uint8_t>(line[0]);
    if (lead < 0x80) {
      shown += lead == '\t' ? ' ' : line[0];
      line.remove_prefix(1);
      continue;
    }
    // Works byte by byte, so a character of two bytes becomes two '?'; the UTF-8 branch below
    // gives one for each sequence it is told the length of.
    if (encoding == NameEncoding::kAscii) {
      shown += '?';
      line.remove_prefix(1);
      continue;
    }
    const Cp437FromUtf8 c = cp437_from_utf8(line);
    shown += c.result == Cp437FromUtf8::Result::kByte ? static_cast<char>(c.byte) : '?';
    // A length of 0 drops the rest of the line, so each pass shortens it and the loop ends.
    line.remove_prefix(c.length > 0 ? std::min(c.length, line.size()) : line.size());
  }
  return shown;
}

}  // namespace

std::vector<std::string> library_rows(std::string_view library, const DiagnosticLines::Since& since,
                                      NameEncoding encoding) {
  const std::string who = library.empty() ? "the driver library" : std::string(library);
  const std::uint64_t total = since.not_kept + since.lines.size();
  // The closing row takes one of the 4 places: 4 lines are all shown, but of 5 only 3 are, and the
  // row speaks of 2 more.
  const std::size_t shown =
      std::min(since.lines.size(), total > kShownLibraryLines ? kShownLibraryLines - 1 : total);
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < shown; ++i) {
    // At most two screen rows as the row breaker makes them, cut at a word.
    rows.push_back(fit_rows(who + " says: " + to_screen(since.lines[i], encoding), Screen::kColumns,
                            kRowsPerLine));
  }
  if (shown < total)
    rows.push_back(who + " says " + std::to_string(total - shown) + " more lines; " +
                   (since.not_kept > 0 ? "the last of them follow" : "they follow") +
                   " on standard error when HARKOPIX ends");
  return rows;
}

LibrarySays::LibrarySays(DiagnosticLines* lines) : lines_(lines) {
  if (lines_) mark_ = lines_->mark();
}

void LibrarySays::write(Console& console, std::string_view library) const {
  if (!lines_) return;
  const DiagnosticLines::Since since = lines_->since(mark_);
  // Lines that came but were not kept still deserve the closing row, so both counts must be zero
  // to write nothing.
  if (since.lines.empty() && since.not_kept == 0) return;
  for (const std::string& row : library_rows(library, since, name_encoding_from_locale()))
    console.write_words(row);
}

}  // namespace harkopix::workflow
