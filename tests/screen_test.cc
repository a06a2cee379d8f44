/*
 * Checks how a text screen places, wraps and scrolls what is written to it, and how it packs
 * colours into one attribute. Rows and columns count from 1, over 25 rows of 80. Column 81 stands
 * for a full row whose move to the next one is still pending.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace harkopix {
namespace {

std::string trimmed_row(const Screen& s, int row) {
  std::string t(s.row_text(row));
  // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

TEST(ScreenTest, AttributeCarriesBackgroundForegroundAndBlink) {
  EXPECT_EQ(Screen::attribute(7, 1), 0x17);
  EXPECT_EQ(Screen::attribute(2, 1), 0x12);
  EXPECT_EQ(Screen::attribute(15, 9), 0x1F);  // background is taken AND 7
  // 18 is 16 + 2: the 16 becomes the blink bit 0x80, the 2 stays as the foreground.
  EXPECT_EQ(Screen::attribute(18, 1), 0x80 + 0x12);
}

TEST(ScreenTest, ClearPaintsAllRowsInCurrentColoursAndHomesCursor) {
  Screen s;
  s.locate(10, 10);
  s.set_colours(7, 1);
  s.clear();
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 1);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(s.cell(r, c), (Cell{' ', 0x17}));
}

TEST(ScreenTest, FitRuleMovesTextThatDoesNotFitToNextRow) {
  const std::string text = "Storage Path: " + std::string(30, 'P');  // 44 characters
  Screen at40;
  at40.locate(2, 40);
  // From column 40 the 44 characters would end at column 83; from column 8 they end at 51.
  at40.write(text);
  EXPECT_EQ(trimmed_row(at40, 2), "");
  EXPECT_EQ(trimmed_row(at40, 3), text);

  Screen at8;
  at8.locate(2, 8);
  at8.write(text);
  EXPECT_EQ(trimmed_row(at8, 2), std::string(7, ' ') + text);
}

TEST(ScreenTest, EmptyTextNeverMakesALineEnd) {
  Screen s;
  s.locate(5, 80);
  s.write("x");
  s.write("");
  EXPECT_EQ(s.row(), 5);
  EXPECT_EQ(s.column(), 81);
}

TEST(ScreenTest, LineEndAfterExactlyEightyCharactersMovesDownOneRow) {
  Screen s;
  s.write(std::string(80, 'a'));
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 81);
  s.line_end();
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.column(), 1);
}

TEST(ScreenTest, LongTextWrapsFromColumnOne) {
  Screen s;
  s.write(std::string(85, 'b'));
  EXPECT_EQ(trimmed_row(s, 1), std::string(80, 'b'));
  EXPECT_EQ(trimmed_row(s, 2), "bbbbb");
  EXPECT_EQ(s.column(), 6);
}

TEST(ScreenTest, WindowScrollsAtRow24AndRow25StaysPut) {
  Screen s;
  s.set_colours(7, 1);
  s.clear();
  s.set_status("status", 0x70);
  s.write("first");
  // From row 1, 23 line ends reach row 24 and the 24th scrolls once.
  for (int i = 0; i < 24; ++i) s.line_end();
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(trimmed_row(s, 1), "");  // "first" scrolled out
  EXPECT_EQ(trimmed_row(s, 25), "status");
  EXPECT_EQ(s.cell(24, 1), (Cell{' ', 0x17}));
  EXPECT_EQ(s.scroll_count(), 1u);
}

}  // namespace
}  // namespace harkopix
