// Screen: the 80x25 text screen as pure data. It holds the cells (a code-page-437 byte and a PC
// attribute each), the cursor and the current colours, and applies every writing, wrapping and
// scrolling rule; a console back end only draws it. Not thread-safe; owned by the Console.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace harkopix {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kWindowRows = 24;  // rows 1 to 24 scroll; row 25 never does
  static constexpr int kStatusRow = 25;

  // The PC attribute byte: background in bits 4-6, foreground in bits 0-3, and the blink bit
  // 128 for a foreground of 16 or more.
  static std::uint8_t attribute(int foreground, int background);

  // Every cell of all 25 rows becomes a blank in the current colours; the cursor goes home.
  void clear();
  // Affects only what is written afterwards and the blanks of later clears and scrolls.
  void set_colours(int foreground, int background);
  // Row 1 to 24, column 1 to 80; values outside are brought into that range.
  void locate(int row, int column);

  // Writes text at the cursor with the fit rule: a text longer than the columns left on the row
  // starts on the next row unless the cursor is in column 1. An empty text does nothing.
  void write(std::string_view text);
  // Cursor to column 1 of the next row; on row 24 the window scrolls up instead.
  void line_end();
  // Writes one byte at the cursor in the current colours, with the held-back wrap rule and
  // without the fit rule. This is what both write() and the line editor's echo are made of.
  void put(std::uint8_t ch);

  // Row 25, the status row: the text is cut or padded to 80 cells; the cursor does not move.
  void set_status(std::string_view text, std::uint8_t attr);

  void set_cursor_visible(bool visible) { cursor_visible_ = visible; }
  bool cursor_visible() const { return cursor_visible_; }

  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  Cell& cell(int row, int column) { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  // May stand at 81 after a text that ended exactly in column 80 (the held-back wrap).
  int column() const { return column_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  std::uint8_t current_attr() const { return attribute(foreground_, background_); }
  // Counts every scroll of the window, so that a caller can follow text that moved up.
  std::uint64_t scroll_count() const { return scroll_count_; }
  // How many times clear() ran: a renderer repaints the whole terminal after a clear.
  std::uint64_t clear_count() const { return clear_count_; }

  // The text of one row, its 80 bytes as they stand.
  std::string_view row_text(int row) const;

 private:
  void scroll_window();

  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  std::array<std::array<char, kColumns>, kRows> mutable text_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  bool cursor_visible_ = true;
  std::uint64_t scroll_count_ = 0;
  std::uint64_t clear_count_ = 0;
};

}  // namespace harkopix
