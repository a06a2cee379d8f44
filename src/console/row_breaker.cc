#include "console/row_breaker.h"

namespace harkopix {
namespace {

// Where each row of break_into_rows() begins in the text, and how long it is.
struct RowSpan {
  std::size_t start;
  std::size_t length;
};

std::vector<RowSpan> row_spans(std::string_view text, std::size_t width) {
  std::vector<RowSpan> rows;
  std::size_t start = 0;
  while (text.size() - start > width) {
    const std::string_view rest = text.substr(start);
    // The last blank that a row of `width` can end before (a blank right after the row's last
    // character counts), with the blanks before it.
    const std::size_t blank = rest.find_last_of(' ', width);
    std::size_t end = blank;
    while (end != std::string_view::npos && end > 0 && rest[end - 1] == ' ') --end;
    if (blank == std::string_view::npos || end == 0) {
      // One word longer than the row: cut where the row ends.
      rows.push_back({start, width});
      start += width;
      continue;
    }
    rows.push_back({start, end});
    const std::size_t next = rest.find_first_not_of(' ', blank);
    if (next == std::string_view::npos) return rows;  // only blanks were left
    start += next;
  }
  rows.push_back({start, text.size() - start});
  return rows;
}

}  // namespace

std::vector<std::string> break_into_rows(std::string_view text, std::size_t width) {
  std::vector<std::string> rows;
  for (const RowSpan& r : row_spans(text, width)) rows.emplace_back(text.substr(r.start, r.length));
  return rows;
}

std::string fit_at_word(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  constexpr std::string_view kMore = "...";
  if (width <= kMore.size()) return std::string(kMore.substr(0, width));
  // The last blank that leaves room for the dots; the words before it stay whole.
  std::size_t cut = text.find_last_of(' ', width - kMore.size());
  while (cut != std::string_view::npos && cut > 0 && text[cut - 1] == ' ') --cut;
  if (cut == std::string_view::npos || cut == 0) cut = width - kMore.size();  // one long word
  return std::string(text.substr(0, cut)) + std::string(kMore);
}

std::string fit_rows(std::string_view text, std::size_t width, std::size_t max_rows) {
  const std::vector<RowSpan> rows = row_spans(text, width);
  if (rows.size() <= max_rows) return std::string(text);
  // The rows before the last one kept stay as they are: the blanks and words that decided
  // their breaks are all still there, and the dots bring in no blank.
  const std::size_t last = rows[max_rows - 1].start;
  return std::string(text.substr(0, last)) + fit_at_word(text.substr(last), width);
}

}  // namespace harkopix
