/*
 * Text reaches the cells through one path: write() picks the starting row, put() stores each byte
 * and line_end() moves down or scrolls. All of them work from the shared cursor and current
 * colours, so locate() and set_colours() must come before the text they are for. The status row
 * bypasses both.
 */
#include "console/screen.h"

#include <algorithm>

namespace harkopix {

std::uint8_t Screen::attribute(int foreground, int background) {
  int attr = (background & 7) * 16 + (foreground & 15);
  // Foreground 20 on background 1 gives 16 + 4 + 128 = 148.
  if (foreground >= 16) attr += 128;
  return static_cast<std::uint8_t>(attr);
}

void Screen::clear() {
  const Cell blank{' ', current_attr()};
  for (auto& r : cells_) r.fill(blank);
  row_ = 1;
  column_ = 1;
  ++clear_count_;
}

void Screen::set_colours(int foreground, int background) {
  foreground_ = foreground;
  background_ = background;
}

void Screen::locate(int row, int column) {
  row_ = std::clamp(row, 1, kWindowRows);
  column_ = std::clamp(column, 1, kColumns);
}

void Screen::write(std::string_view text) {
  if (text.empty()) return;
  const int left = kColumns + 1 - column_;
  // At column 78 three bytes fit and leave the cursor at 81; four start on the next row.
  if (static_cast<int>(text.size()) > left && column_ != 1) line_end();
  for (char c : text) put(static_cast<std::uint8_t>(c));
}

void Screen::line_end() {
  column_ = 1;
  if (row_ >= kWindowRows) {
    // Also reached from row 25, where nothing of the workflow writes: stay in the window.
    row_ = kWindowRows;
    scroll_window();
  } else {
    ++row_;
  }
}

void Screen::put(std::uint8_t ch) {
  // Waiting for the next byte lets text fill row 24 without scrolling.
  if (column_ > kColumns) line_end();  // the wrap held back after column 80
  cells_[row_ - 1][column_ - 1] = Cell{ch, current_attr()};
  ++column_;
}

void Screen::set_status(std::string_view text, std::uint8_t attr) {
  auto& r = cells_[kStatusRow - 1];
  for (int c = 0; c < kColumns; ++c) {
    const std::uint8_t ch =
        c < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[c]) : ' ';
    r[c] = Cell{ch, attr};
  }
}

// The view points into text_; another call for the same row overwrites it.
std::string_view Screen::row_text(int row) const {
  auto& t = text_[row - 1];
  for (int c = 0; c < kColumns; ++c) t[c] = static_cast<char>(cells_[row - 1][c].ch);
  return std::string_view(t.data(), t.size());
}

void Screen::scroll_window() {
  // Top down, so each row is copied before it is overwritten.
  for (int r = 0; r + 1 < kWindowRows; ++r) cells_[r] = cells_[r + 1];
  cells_[kWindowRows - 1].fill(Cell{' ', current_attr()});
  ++scroll_count_;
}

}  // namespace harkopix
