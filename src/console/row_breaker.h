// The row breaker: a text longer than a row (a failure's cause, a library's line, a notice) as
// rows of at most a given width, broken at blanks and never inside a word; only a word longer
// than a whole row is cut, at the row's end. The terminal and plain mode break the same way,
// so both show the same rows. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace harkopix {

// The rows of `text`, at most `width` characters each (width > 0). The blanks where a row is
// broken go; the rows keep every other character in order. An empty text is one empty row.
std::vector<std::string> break_into_rows(std::string_view text, std::size_t width);

// The text cut to `width` characters at the end of a word, with "..." added, when it is longer;
// a single word longer than that is cut inside. Used for the status row.
std::string fit_at_word(std::string_view text, std::size_t width);

// The text shortened so that it breaks into at most `max_rows` rows of `width` (max_rows > 0):
// unchanged when it does, else its last row is cut at a word and ends in "...".
std::string fit_rows(std::string_view text, std::size_t width, std::size_t max_rows);

}  // namespace harkopix
