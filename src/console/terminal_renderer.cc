#include "console/terminal_renderer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/row_breaker.h"

namespace harkopix {
namespace {

// PC palette order (black, blue, green, cyan, red, magenta, brown, grey) to the terminal's
// (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t kStartAttr = 0x07;  // the Screen's cells before any clear

// Bytes that go out as a blank, whose look is only their background.
bool blank_glyph(std::uint8_t ch) { return ch == ' ' || ch == 0x00; }

std::string param(const std::string& s, int a) { return tparm_string(s, a); }
std::string param(const std::string& s, int a, int b) { return tparm_string(s, a, b); }

// Strips the padding marks ("$<5>") that some entries carry: nothing here needs the delays.
std::string unpadded(std::string s) {
  for (std::size_t p = s.find("$<"); p != std::string::npos; p = s.find("$<", p)) {
    const std::size_t e = s.find('>', p);
    if (e == std::string::npos) break;
    s.erase(p, e + 1 - p);
  }
  return s;
}

}  // namespace

ColourUse colour_use_from(const EnvLookup& env) {
  const auto no_color = env("NO_COLOR");
  return no_color && !no_color->empty() ? ColourUse::kNoColours : ColourUse::kColours;
}

TerminalRenderer::TerminalRenderer(TerminalCaps caps, GlyphSet glyphs, int rows, int columns,
                                   ColourUse colours)
    : caps_(std::move(caps)), glyphs_(glyphs), colours_(colours), rows_(rows), columns_(columns) {
  for (std::string* s :
       {&caps_.cup, &caps_.setaf, &caps_.setab, &caps_.sgr0, &caps_.bold, &caps_.blink, &caps_.rev,
        &caps_.civis, &caps_.cnorm, &caps_.clear, &caps_.ed, &caps_.el, &caps_.csr, &caps_.ind,
        &caps_.cr, &caps_.smkx, &caps_.rmkx, &caps_.bel, &caps_.u7}) {
    *s = unpadded(*s);
  }
  if (caps_.ind.empty()) caps_.ind = "\n";
  if (caps_.cr.empty()) caps_.cr = "\r";
  fill_frame(Cell{' ', kStartAttr});
}

void TerminalRenderer::fill_frame(const Cell& cell) {
  for (auto& r : last_) r.fill(cell);
  for (auto& r : stale_) r.fill(false);
}

void TerminalRenderer::set_size(int rows, int columns) {
  if (rows == rows_ && columns == columns_) return;
  rows_ = rows;
  columns_ = columns;
  if (painted_) repaint_ = true;
  cursor_row_ = cursor_column_ = -1;
}

std::string TerminalRenderer::cup(int row, int column) const {
  return param(caps_.cup, row, column);
}

std::string TerminalRenderer::begin(int row, int column, int* start_row, int* start_column) {
  std::string out;
  row = std::clamp(row, 1, std::max(rows_, 1));
  if (row > Screen::kWindowRows) {
    reset_pen(&out);
    move_to(rows_ - 1, 0, &out);
    scroll_terminal(row - Screen::kWindowRows, &out);
    row = Screen::kWindowRows;
  }
  *start_row = row;
  *start_column = std::clamp(column, 1, Screen::kColumns);
  return out;
}

TerminalRenderer::Pen TerminalRenderer::pen_for(std::uint8_t attr) const {
  Pen p;
  // Before the first clear the program writes as plain lines into the shell's terminal, so its
  // start colours (7 on 0) are the terminal's own.
  if (!painted_ && attr == kStartAttr) return p;
  const bool colours = colours_ == ColourUse::kColours && caps_.colors >= 8 &&
                       !caps_.setaf.empty() && !caps_.setab.empty();
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  p.plain = false;
  p.blink = (attr & 0x80) != 0 && !caps_.blink.empty();
  if (colours) {
    p.fg = kTerminalColour[fg & 7];
    p.bg = kTerminalColour[bg];
    if (fg >= 8) {
      if (caps_.colors >= 16) {
        p.fg += 8;
      } else {
        p.bold = !caps_.bold.empty();
      }
    }
  } else {
    // What colour sets apart is set apart by emphasis: a row on a light background (the
    // status row) in reverse video, a word in another colour than the light grey of the text
    // (the highlighted FILENAME, EXIT, RESTART) in bold, as a bright one.
    const bool set_apart = bg == 7 && (fg & 7) != 7;
    const bool highlighted = (fg & 7) != 7 && (fg & 7) != bg;
    p.reverse = set_apart && !caps_.rev.empty();
    p.bold = (fg >= 8 || (highlighted && !set_apart)) && !caps_.bold.empty();
  }
  if (p == Pen{} || (p.fg < 0 && !p.bold && !p.blink && !p.reverse)) return Pen{};
  return p;
}

bool TerminalRenderer::looks_same(const Cell& a, const Cell& b) const {
  if (a == b) return true;
  if (!blank_glyph(a.ch) || !blank_glyph(b.ch)) return false;
  // A blank shows only its background.
  const Pen pa = pen_for(a.attr);
  const Pen pb = pen_for(b.attr);
  return pa.plain == pb.plain && pa.bg == pb.bg && pa.reverse == pb.reverse;
}

void TerminalRenderer::reset_pen(std::string* out) {
  out->append(caps_.sgr0);
  pen_ = Pen{};
  pen_known_ = true;
}

void TerminalRenderer::set_pen(const Pen& want, std::string* out) {
  if (pen_known_ && pen_ == want) return;
  if (!pen_known_ || want.plain || (pen_.bold && !want.bold) || (pen_.blink && !want.blink) ||
      (pen_.reverse && !want.reverse)) {
    reset_pen(out);
  }
  if (want.plain) return;
  if (want.bold && !pen_.bold) out->append(caps_.bold);
  if (want.blink && !pen_.blink) out->append(caps_.blink);
  if (want.reverse && !pen_.reverse) out->append(caps_.rev);
  if (want.fg >= 0 && want.fg != pen_.fg) out->append(param(caps_.setaf, want.fg));
  if (want.bg >= 0 && want.bg != pen_.bg) out->append(param(caps_.setab, want.bg));
  pen_ = want;
}

void TerminalRenderer::move_to(int row, int column, std::string* out) {
  if (row == cursor_row_ && column == cursor_column_) return;
  if (row == cursor_row_ && column == 0) {
    out->append(caps_.cr);
  } else {
    out->append(cup(row, column));
  }
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalRenderer::draw_cell(int row, int column, const Cell& cell, std::string* out) {
  move_to(row, column, out);
  set_pen(pen_for(cell.attr), out);
  out->append(glyphs_.glyph(cell.ch));
  last_[row][column] = cell;
  stale_[row][column] = false;
  ++cursor_column_;
  // In the last column the terminal holds the wrap back in its own way: place the cursor anew.
  if (cursor_column_ >= columns_) cursor_row_ = cursor_column_ = -1;
}

void TerminalRenderer::bridge_gap(int row, int column, std::string* out) {
  // A few unchanged blanks between the cursor and the next cell cost less as blanks than as a
  // cursor move, when the pen in use paints them as they are. Not before the first clear: the
  // shell's text may stand there.
  constexpr int kMaxGap = 4;
  if (!painted_ || row != cursor_row_ || cursor_column_ < 0 || column <= cursor_column_ ||
      column - cursor_column_ > kMaxGap || !pen_known_) {
    return;
  }
  for (int c = cursor_column_; c < column; ++c) {
    const Cell& cell = last_[row][c];
    if (stale_[row][c] || !blank_glyph(cell.ch)) return;
    const Pen p = pen_for(cell.attr);
    if (p.plain != pen_.plain || p.bg != pen_.bg || p.reverse != pen_.reverse) return;
  }
  out->append(static_cast<std::size_t>(column - cursor_column_), ' ');
  cursor_column_ = column;
}

void TerminalRenderer::scroll_terminal(int lines, std::string* out) {
  for (int i = 0; i < lines; ++i) out->append(caps_.ind);
}

bool TerminalRenderer::erase_all(std::string* out) {
  if (!caps_.clear.empty()) {
    out->append(caps_.clear);
  } else if (!caps_.ed.empty()) {
    out->append(cup(0, 0) + caps_.ed);
  } else {
    return false;
  }
  cursor_row_ = cursor_column_ = 0;
  return true;
}

void TerminalRenderer::paint_all(std::uint8_t attr, std::string* out) {
  const Pen blank = pen_for(attr & 0x7F);
  Pen paint = blank;
  paint.blink = false;
  set_pen(paint, out);
  // Reverse video is not a background that an erase is sure to paint: blanks are drawn.
  if ((caps_.bce || paint.plain) && !paint.reverse && erase_all(out)) {
    // Erased in the pen's background.
  } else {
    // Without background colour erase the terminal is painted with blanks, all of it.
    const std::string line(static_cast<std::size_t>(columns_), ' ');
    for (int r = 0; r < rows_; ++r) {
      out->append(cup(r, 0));
      out->append(line);
    }
  }
  cursor_row_ = cursor_column_ = -1;
  fill_frame(Cell{' ', static_cast<std::uint8_t>(attr & 0x7F)});
}

void TerminalRenderer::scroll_window(int lines, const Screen& screen, std::string* out) {
  const int window = Screen::kWindowRows;
  const bool can_scroll = !caps_.csr.empty() && rows_ >= Screen::kRows;
  if (can_scroll && lines < window) {
    // New lines come in blank in the current background where the terminal erases that way.
    const std::uint8_t fresh_attr = painted_ ? screen.cell(window, 1).attr & 0x7F : kStartAttr;
    Pen fresh = pen_for(fresh_attr);
    fresh.blink = false;
    const bool coloured_erase = (fresh.plain || caps_.bce) && !fresh.reverse;
    if (coloured_erase) set_pen(fresh, out);
    out->append(param(caps_.csr, 0, window - 1));
    out->append(cup(window - 1, 0));
    scroll_terminal(lines, out);
    out->append(param(caps_.csr, 0, rows_ - 1));
    cursor_row_ = cursor_column_ = -1;
    for (int r = 0; r + lines < window; ++r) {
      last_[r] = last_[r + lines];
      stale_[r] = stale_[r + lines];
    }
    for (int r = window - lines; r < window; ++r) {
      last_[r].fill(Cell{' ', fresh_attr});
      stale_[r].fill(!coloured_erase);
    }
  } else if (painted_) {
    // The terminal did not move: every cell of the window is compared with what it shows.
    for (int r = 0; r < window; ++r) stale_[r].fill(true);
  }
}

void TerminalRenderer::set_cursor_shown(bool shown, std::string* out) {
  if (cursor_shown_ == (shown ? 1 : 0)) return;
  out->append(shown ? caps_.cnorm : caps_.civis);
  cursor_shown_ = shown ? 1 : 0;
}

std::string TerminalRenderer::render(const Screen& screen) {
  std::string out;
  if (repaint_ && !painted_ && screen.clear_count() == seen_clears_) {
    // After a notice, before the Screen was first cleared: the notice goes, and the cells
    // drawn so far come back on the blank terminal.
    reset_pen(&out);
    erase_terminal(&out);
    repaint_ = false;
  }
  if (screen.clear_count() != seen_clears_ || repaint_) {
    if (screen.clear_count() != seen_clears_) painted_ = true;
    if (painted_) {
      set_cursor_shown(false, &out);
      paint_all(screen.cell(Screen::kWindowRows, Screen::kColumns).attr, &out);
    }
    seen_clears_ = screen.clear_count();
    seen_scrolls_ = screen.scroll_count();
    repaint_ = false;
  }
  if (screen.scroll_count() != seen_scrolls_) {
    const std::uint64_t n = screen.scroll_count() - seen_scrolls_;
    set_cursor_shown(false, &out);
    scroll_window(static_cast<int>(std::min<std::uint64_t>(n, Screen::kWindowRows)), screen, &out);
    seen_scrolls_ = screen.scroll_count();
  }
  const int rows = std::min(rows_, Screen::kRows);
  const int columns = std::min(columns_, Screen::kColumns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Cell& cell = screen.cell(r + 1, c + 1);
      if (!stale_[r][c] && looks_same(last_[r][c], cell)) continue;
      set_cursor_shown(false, &out);
      bridge_gap(r, c, &out);
      draw_cell(r, c, cell, &out);
    }
  }
  if (screen.cursor_visible()) {
    move_to(screen.row() - 1, std::min(screen.column(), Screen::kColumns) - 1, &out);
    set_cursor_shown(true, &out);
  } else {
    set_cursor_shown(false, &out);
  }
  return out;
}

void TerminalRenderer::erase_terminal(std::string* out) {
  if (!erase_all(out)) {
    const std::string line(static_cast<std::size_t>(columns_), ' ');
    for (int r = 0; r < rows_; ++r) out->append(cup(r, 0) + line);
    out->append(cup(0, 0));
  }
  cursor_row_ = cursor_column_ = -1;
}

std::string TerminalRenderer::notice(std::string_view text) {
  std::string out;
  reset_pen(&out);
  erase_terminal(&out);
  const std::vector<std::string> rows =
      break_into_rows(text, static_cast<std::size_t>(std::max(columns_, 1)));
  for (std::size_t r = 0; r < rows.size() && static_cast<int>(r) < std::max(rows_, 1); ++r) {
    out.append(cup(static_cast<int>(r), 0));
    for (char c : rows[r]) out.append(glyphs_.glyph(static_cast<std::uint8_t>(c)));
  }
  cursor_row_ = cursor_column_ = -1;
  fill_frame(Cell{' ', kStartAttr});
  repaint_ = true;
  return out;
}

void TerminalRenderer::forget() {
  if (painted_) {
    repaint_ = true;
  } else {
    const Cell blank{' ', kStartAttr};
    for (int r = 0; r < Screen::kRows; ++r) {
      for (int c = 0; c < Screen::kColumns; ++c) {
        if (!looks_same(last_[r][c], blank)) stale_[r][c] = true;
      }
    }
  }
  pen_known_ = false;
  cursor_row_ = cursor_column_ = -1;
  cursor_shown_ = -1;
}

std::string TerminalRenderer::finish(const Screen& screen) {
  std::string out;
  int last_text = 0;  // the last row with text on it, from 1
  for (int r = 0; r < std::min(rows_, Screen::kRows); ++r) {
    for (int c = 0; c < Screen::kColumns; ++c) {
      if (blank_glyph(last_[r][c].ch)) continue;
      last_text = r + 1;
      break;
    }
  }
  reset_pen(&out);
  // The line end the program's last text ends with: the shell's prompt gets a row of its own
  // below that text. Below the terminal's last row the terminal scrolls, as it does for any
  // program that ends there.
  const int target = last_text > 0 ? last_text + 1 : screen.row();
  if (target > rows_) {
    move_to(rows_ - 1, 0, &out);
    scroll_terminal(target - rows_, &out);
  } else {
    move_to(target - 1, 0, &out);
  }
  if (painted_) out.append(caps_.ed);
  cursor_row_ = cursor_column_ = -1;
  out.append(caps_.cnorm);
  cursor_shown_ = 1;
  return out;
}

std::string TerminalRenderer::grow_request() const {
  if (!caps_.cup.starts_with("\x1b[")) return {};
  return "\x1b[8;" + std::to_string(std::max(rows_, Screen::kRows)) + ";" +
         std::to_string(std::max(columns_, Screen::kColumns)) + "t";
}

std::string TerminalRenderer::bell() const { return caps_.bel.empty() ? "\a" : caps_.bel; }

std::string TerminalRenderer::cursor_position_request() const {
  if (!caps_.u7.empty()) return caps_.u7;
  // Terminals of the ANSI kind answer it even when their entry does not say so.
  if (caps_.cup.starts_with("\x1b[")) return "\x1b[6n";
  return {};
}

std::string TerminalRenderer::reset() const { return caps_.sgr0 + caps_.cnorm + caps_.rmkx; }

}  // namespace harkopix
