// The row breaker that both the terminal and plain mode use for texts longer than a row: breaks
// at blanks, never inside a word, a word longer than a row cut at the row's end; and the
// shortening of a text to a number of rows.
#include "console/row_breaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkopix {
namespace {

using Rows = std::vector<std::string>;

// Each case pairs a text and a width with the exact rows expected. An empty text still gives one
// empty row, not none. Blanks go only at a break or at the text's end: in "one  two   three" at
// width 8, the two inside the first row stay and the three at the break are dropped.
TEST(RowBreakerTest, BreaksAtBlanksAndNeverInsideAWord) {
  const std::string x80(80, 'x');
  const struct {
    const char* what;
    std::string text;
    std::size_t width;
    Rows rows;
  } cases[] = {
      {"empty", "", 10, {""}},
      {"fits", "one two", 10, {"one two"}},
      {"exactly the width", "0123456789", 10, {"0123456789"}},
      {"a blank right after the row", "0123456789 ab", 10, {"0123456789", "ab"}},
      {"broken before the word that does not fit", "its header gives", 10, {"its header", "gives"}},
      {"never inside a word", "no device at the address", 12, {"no device at", "the address"}},
      {"the blanks of the break go", "one  two   three", 8, {"one  two", "three"}},
      {"blanks at the end of the text", "one two   ", 5, {"one", "two"}},
      {"a word longer than the row is cut",
       "ab 0123456789abc de",
       10,
       {"ab", "0123456789", "abc de"}},
      {"a text of one long word", x80 + "yy", 80, {x80, "yy"}},
      {"leading blanks stay on the first row",
       "  indented text here",
       10,
       {"  indented", "text here"}},
      {"a failure's cause at 80 columns",
       "Capture failed: receiving the hardcopy: cut short at 19999 of the 38522 bytes its "
       "header gives",
       80,
       {"Capture failed: receiving the hardcopy: cut short at 19999 of the 38522 bytes",
        "its header gives"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rows rows = break_into_rows(c.text, c.width);
    EXPECT_EQ(rows, c.rows);
    // Checked apart from the expected rows, so a case that itself lists too wide a row fails too.
    for (const std::string& r : rows) EXPECT_LE(r.size(), c.width) << r;
  }
}

// The dots count towards the width, so words are dropped until the rest and "..." fit. For "aaa
// bbb ccc ddd eee" at width 7 the second row would be "ccc ddd", 10 characters with the dots, so
// it becomes "ccc...". A word too long even alone is cut: 7 x's and the dots make 10.
TEST(RowBreakerTest, FitRowsShortensTheLastRowAtAWord) {
  const struct {
    const char* what;
    std::string text;
    std::size_t width;
    std::size_t max_rows;
    std::string fitted;
  } cases[] = {
      {"fits in the rows", "one two three", 8, 2, "one two three"},
      {"one row too many", "one two three four", 8, 2, "one two three..."},
      {"the dots replace the words cut", "aaa bbb ccc ddd eee", 7, 2, "aaa bbb ccc..."},
      {"one row", "one two three", 8, 1, "one..."},
      {"a long word after a short one", "ab " + std::string(30, 'x'), 10, 2,
       "ab " + std::string(7, 'x') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = fit_rows(c.text, c.width, c.max_rows);
    EXPECT_EQ(fitted, c.fitted);
    // Breaking the result again shows that the dots did not push it onto a further row.
    EXPECT_LE(break_into_rows(fitted, c.width).size(), c.max_rows);
  }
}

}  // namespace
}  // namespace harkopix
