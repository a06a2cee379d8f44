// TerminalRenderer: the one place that knows the terminal's control sequences. It keeps the
// frame last drawn and turns "last frame, current Screen" into the bytes that bring the terminal
// up to date: only changed cells are sent, PC colours are mapped to the terminal's, a clear of
// the Screen repaints the whole terminal in the background colour, and a scroll of the Screen's
// window scrolls the terminal's rows 1 to 24 instead of redrawing them. The Screen sits in the
// terminal's top-left 80x25 cells. Every cell goes out as its code-page-437 glyph, so no byte of
// content reaches the terminal as a control byte. Asked to draw without colours (NO_COLOR), it
// draws every cell in the terminal's own colours, as on a terminal that has none, and marks by
// emphasis what colour marked: a foreground other than light grey in bold, a row on a light
// grey background (the status row) in reverse video; the Screen keeps its attributes and the
// layout is the same.
//
// The renderer only makes bytes; its caller writes them. Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "console/cp437.h"
#include "console/screen.h"
#include "console/terminal_caps.h"

namespace harkopix {

// Whether the Screen's colours reach the terminal. Without them, a bright foreground still
// shows as bold and a blinking cell blinks, where the terminal can: those are no colours; and
// what colour set apart is set apart by bold and reverse video.
enum class ColourUse { kColours, kNoColours };

// kNoColours when NO_COLOR is set and not empty (the no-color.org convention), else kColours.
ColourUse colour_use_from(const EnvLookup& env);

class TerminalRenderer {
 public:
  TerminalRenderer(TerminalCaps caps, GlyphSet glyphs, int rows, int columns,
                   ColourUse colours = ColourUse::kColours);

  // The terminal's size changed. After the Screen was first cleared the next render() repaints
  // everything; before, the cells drawn so far are taken as still in place.
  void set_size(int rows, int columns);
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  bool fits() const { return rows_ >= Screen::kRows && columns_ >= Screen::kColumns; }

  // Start-up: the terminal's cursor stands at `row`, `column` (from 1). When the row is below
  // the Screen's window the terminal is scrolled so that the cursor's line becomes row 24.
  // Gives the bytes; `start_row`/`start_column` get the Screen position to begin writing at.
  std::string begin(int row, int column, int* start_row, int* start_column);

  // The bytes that make the terminal show `screen`, the cursor placed and shown or hidden as
  // the Screen says (a cursor in column 81 shows in column 80). Before the Screen is first
  // cleared, only cells that differ from a blank are drawn: the terminal keeps what the shell
  // left there.
  std::string render(const Screen& screen);

  // Clears the terminal in its default colours and writes `text` (ASCII) at the top, broken
  // into rows of the terminal's width at blanks (break_into_rows): a notice shown instead of
  // the Screen, such as "the terminal is too small". The next render() draws the Screen again
  // in full.
  std::string notice(std::string_view text);

  // Asks the terminal window to grow to at least 80x25, keeping a larger width or height: the
  // xterm window control CSI 8;rows;columns t, which xterm and VTE terminals honour and others
  // ignore. Empty for a terminal not of the ANSI kind.
  std::string grow_request() const;

  // The terminal no longer shows what was drawn (the process was stopped and the shell wrote
  // on it): the next render() repaints all of it after the Screen was first cleared, and before
  // that draws again every cell it had drawn. Nothing is taken as known: pen, cursor, its look.
  void forget();

  // The end: colours reset, the cursor shown and moved to the line below the text drawn, and
  // the rows below cleared when the Screen had been cleared; the last screen stays visible.
  // When that text is on the terminal's last row, the terminal scrolls one row for the line.
  std::string finish(const Screen& screen);

  // The end while a notice stands: colours reset, the cursor shown, and a line end after the
  // notice's text, so that the shell's prompt starts a row of its own.
  std::string finish_notice() const { return reset() + caps_.cr + caps_.ind; }

  std::string bell() const;
  std::string cursor_position_request() const;
  std::string keypad_on() const { return caps_.smkx; }
  std::string keypad_off() const { return caps_.rmkx; }
  // Colours reset, cursor shown, keypad mode off: what an emergency exit sends.
  std::string reset() const;

 private:
  struct Pen {
    bool plain = true;  // the terminal's default colours
    int fg = -1;        // terminal colour numbers
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const Pen&) const = default;
  };
  Pen pen_for(std::uint8_t attr) const;
  bool looks_same(const Cell& a, const Cell& b) const;
  void set_pen(const Pen& pen, std::string* out);
  void reset_pen(std::string* out);
  void move_to(int row, int column, std::string* out);  // from 0
  void draw_cell(int row, int column, const Cell& cell, std::string* out);
  void bridge_gap(int row, int column, std::string* out);
  // Clears the terminal in the current pen, cursor home; false when the terminal cannot.
  bool erase_all(std::string* out);
  // Clears it in the current pen, with blanks where it cannot erase; cursor not known.
  void erase_terminal(std::string* out);
  void paint_all(std::uint8_t attr, std::string* out);
  void scroll_window(int lines, const Screen& screen, std::string* out);
  void scroll_terminal(int lines, std::string* out);
  void set_cursor_shown(bool shown, std::string* out);
  std::string cup(int row, int column) const;
  void fill_frame(const Cell& cell);

  TerminalCaps caps_;
  GlyphSet glyphs_;
  ColourUse colours_;
  int rows_;
  int columns_;

  std::array<std::array<Cell, Screen::kColumns>, Screen::kRows> last_{};
  std::array<std::array<bool, Screen::kColumns>, Screen::kRows> stale_{};  // must be drawn
  std::uint64_t seen_clears_ = 0;
  std::uint64_t seen_scrolls_ = 0;
  bool painted_ = false;  // the Screen was cleared once: every cell is ours
  bool repaint_ = false;  // the next render paints everything
  bool pen_known_ = false;
  Pen pen_;
  int cursor_row_ = -1;  // the terminal's cursor, from 0; -1 when not known
  int cursor_column_ = -1;
  int cursor_shown_ = -1;  // 1 shown, 0 hidden, -1 not known
};

}  // namespace harkopix
