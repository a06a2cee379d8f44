// The rows under a failure for what the driver library wrote meanwhile: who says it, the text
// as the screen shows it (code page 437, never a character the locale's encoding would garble),
// each cut at a word to two screen rows as the row breaker makes them, and a count of the lines
// that did not fit.
#include "workflow/library_says.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkopix::workflow {
namespace {

using Rows = std::vector<std::string>;

TEST(LibrarySaysTest, RowsForTheLinesSinceTheMark) {
  const std::string kLong = "libgpib: " + std::string(200, 'x');
  std::string kWords = "libgpib:";
  for (int i = 0; i < 40; ++i) kWords += " device";
  // "linux-gpib says: libgpib:" and 7 words on the first row (74 characters), 11 on the second
  // (76) and the dots after them, where a twelfth word has no room.
  std::string kTwoRowsOfWords;
  for (int i = 0; i < 7 + 11; ++i) kTwoRowsOfWords += " device";
  const struct {
    const char* what;
    const char* library;
    DiagnosticLines::Since since;
    NameEncoding encoding;
    Rows rows;
  } cases[] = {
      {"linux-gpib by name",
       "linux-gpib",
       {{"libgpib: ibBoardOpen failed to open device file /dev/gpib0"}, 0},
       NameEncoding::kUtf8,
       {"linux-gpib says: libgpib: ibBoardOpen failed to open device file /dev/gpib0"}},
      {"a library not known by name",
       "",
       {{"nothing here"}, 0},
       NameEncoding::kUtf8,
       {"the driver library says: nothing here"}},
      // A tab is a blank, an escape stays the byte whose glyph the screen shows, Ä is its code
      // page byte and the euro sign, which the code page lacks, a question mark.
      {"UTF-8 text and control bytes",
       "linux-gpib",
       {{"a\tb \xC3\x84\xE2\x82\xAC \x1B[2J"}, 0},
       NameEncoding::kUtf8,
       {"linux-gpib says: a b \x8E? \x1B[2J"}},
      {"a locale that is not UTF-8",
       "linux-gpib",
       {{"\xC3\x84 ok"}, 0},
       NameEncoding::kAscii,
       {"linux-gpib says: ?? ok"}},
      // A word longer than a row starts a row of its own and is cut where the second ends.
      {"a long line cut to two rows",
       "linux-gpib",
       {{kLong}, 0},
       NameEncoding::kUtf8,
       {"linux-gpib says: libgpib: " + std::string(77, 'x') + "..."}},
      {"words are cut whole",
       "linux-gpib",
       {{kWords}, 0},
       NameEncoding::kUtf8,
       {"linux-gpib says: libgpib:" + kTwoRowsOfWords + "..."}},
      {"four lines fit",
       "linux-gpib",
       {{"1", "2", "3", "4"}, 0},
       NameEncoding::kUtf8,
       {"linux-gpib says: 1", "linux-gpib says: 2", "linux-gpib says: 3", "linux-gpib says: 4"}},
      {"five lines do not",
       "linux-gpib",
       {{"1", "2", "3", "4", "5"}, 0},
       NameEncoding::kUtf8,
       {"linux-gpib says: 1", "linux-gpib says: 2", "linux-gpib says: 3",
        "linux-gpib says 2 more lines; they follow on standard error when HARKOPIX ends"}},
      {"lines that were not kept",
       "",
       {{"a", "b", "c", "d"}, 100},
       NameEncoding::kUtf8,
       {"the driver library says: a", "the driver library says: b", "the driver library says: c",
        "the driver library says 101 more lines; the last of them follow on standard error when "
        "HARKOPIX ends"}},
      {"only lines that were not kept",
       "linux-gpib",
       {{}, 7},
       NameEncoding::kUtf8,
       {"linux-gpib says 7 more lines; the last of them follow on standard error when HARKOPIX "
        "ends"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(library_rows(c.library, c.since, c.encoding), c.rows);
  }
}

}  // namespace
}  // namespace harkopix::workflow
