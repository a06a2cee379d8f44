/*
 * Feeds the output of TerminalRenderer to a small terminal emulator and compares the cells that
 * result with the Screen that was drawn. A Rig ties the three together: a test changes the Screen,
 * render() turns the change into bytes, and FakeTerminal applies them to its own grid, pen, scroll
 * region and cursor. Rendering is incremental, so the emulator has to receive the output in order,
 * without gaps, to stay in step with what the renderer believes is on the terminal. Fixed cases
 * cover colours, erasing, scrolling, the cursor, drawing without colours, start and end, while
 * seeded random work compares whole screens. One last case uses a real terminfo entry in place of
 * the readable capabilities.
 */
#include "console/terminal_renderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/cp437.h"

namespace harkopix {
namespace {

// Capabilities in a readable form between the brackets U+27E8 and U+27E9, which code page 437
// does not have, so that no screen content can look like one. They hold no control byte at
// all: any control byte in the output must have come from cell content.
#define CAP(s) "\u27E8" s "\u27E9"

// The cursor and region strings have no %i, the terminfo operator that adds one to the parameters,
// so positions arrive counted from zero: row 1, column 7 of the Screen becomes cup0,6.
// FakeTerminal::command parses exactly these spellings, so both must change together.
TerminalCaps fake_caps(int colors = 16, bool bce = true) {
  TerminalCaps c;
  c.cup = CAP("cup%p1%d,%p2%d");
  c.setaf = CAP("f%p1%d");
  c.setab = CAP("b%p1%d");
  c.sgr0 = CAP("sgr0");
  c.bold = CAP("bold");
  c.blink = CAP("blink");
  c.rev = CAP("rev");
  c.civis = CAP("civis");
  c.cnorm = CAP("cnorm");
  c.clear = CAP("clear");
  c.ed = CAP("ed");
  c.el = CAP("el");
  c.csr = CAP("csr%p1%d,%p2%d");
  c.ind = CAP("ind");
  c.cr = CAP("cr");
  c.bel = CAP("bel");
  c.u7 = CAP("u7");
  c.colors = colors;
  c.bce = bce;
  return c;
}

// A terminal that understands the fake capabilities, to see what the output does.
class FakeTerminal {
 public:
  // Inside FakeTerminal this name hides harkopix::Cell, the Screen's cell with its packed
  // attribute. Here the attributes stay apart, so that a test can tell bold from a bright colour,
  // or a default colour (-1) from colour 0.
  struct Cell {
    char32_t glyph = ' ';
    int fg = -1;  // -1: the terminal's default
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
  };

  FakeTerminal(int rows, int columns, bool bce) : rows_(rows), columns_(columns), bce_(bce) {
    cells_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), Cell{});
    // The scroll region starts as the whole terminal, and both of its ends are inclusive: 25 rows
    // give 0 to 24.
    bottom_ = rows - 1;
  }

  // Counts rows and columns from zero, unlike Screen::cell, which counts from one. There is no
  // range check; command() asserts the range when the cursor is moved.
  const Cell& at(int row, int column) const { return cells_[row * columns_ + column]; }
  Cell& at(int row, int column) { return cells_[row * columns_ + column]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_shown() const { return shown_; }
  // Changes the glyphs and leaves colours, pen and cursor alone. Tests use it to imitate text that
  // the renderer knows nothing about: a '#' that survives shows a cell that was not drawn.
  void fill(char32_t glyph) {
    for (Cell& c : cells_) c.glyph = glyph;
  }

  // Splits the output into bracketed commands and UTF-8 characters. An ASSERT in here or in
  // command() ends just that function, so the calling test runs on with the failure recorded; a
  // failed command does not stop the loop either, since its bytes are removed all the same.
  void feed(std::string_view out) {
    const std::string open = "\u27E8";
    const std::string close = "\u27E9";
    while (!out.empty()) {
      if (out.starts_with(open)) {
        const std::size_t end = out.find(close);
        ASSERT_NE(end, std::string_view::npos);
        command(std::string(out.substr(open.size(), end - open.size())));
        out.remove_prefix(end + close.size());
        continue;
      }
      const auto b = static_cast<unsigned char>(out[0]);
      ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "control byte " << int(b) << " in the output";
      // The lead byte gives the length, and each further byte adds six bits. U+2190 comes as E2 86
      // 90: n is 3, cp starts at 0x02, becomes 0x86 and then 0x2190.
      std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
      for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (out[i] & 0x3F);
      put(cp);
      out.remove_prefix(n);
    }
  }

 private:
  void put(char32_t cp) {
    // The wrap is deferred: a glyph in the last column leaves the cursor there, and the next glyph
    // moves to the new line first. Without this, filling the last cell of the bottom row would
    // scroll the terminal at once. Commands that place the cursor cancel the wrap.
    if (pending_wrap_) {
      column_ = 0;
      line_feed();
      pending_wrap_ = false;
    }
    Cell& c = at(row_, column_);
    c = Cell{cp, fg_, bg_, bold_, blink_, reverse_};
    if (column_ + 1 == columns_) {
      pending_wrap_ = true;
    } else {
      ++column_;
    }
  }

  // With bce (back colour erase) an erased or scrolled-in cell takes the background of the pen;
  // without it the cell gets the default background, and the renderer has to paint the colour
  // itself.
  Cell blank() const { return Cell{' ', -1, bce_ ? bg_ : -1, false, false, false}; }

  // Scrolls only when the cursor is on the last row of the region; rows outside the region stay
  // put. On the terminal's last row below the region, nothing moves at all.
  void line_feed() {
    if (row_ == bottom_) {
      // Going from top to bottom, each row is read before it is overwritten; the other direction
      // would copy the bottom row into all of them.
      for (int r = top_; r < bottom_; ++r) {
        for (int c = 0; c < columns_; ++c) at(r, c) = at(r + 1, c);
      }
      for (int c = 0; c < columns_; ++c) at(bottom_, c) = blank();
    } else if (row_ + 1 < rows_) {
      ++row_;
    }
  }

  void command(const std::string& cmd) {
    int a = 0;
    int b = 0;
    // The patterns with numbers are tried first. "bold" and "blink" also begin with b, but no
    // digit follows, so "b%d" converts nothing and they fall through to their own branches below.
    if (std::sscanf(cmd.c_str(), "cup%d,%d", &a, &b) == 2) {
      ASSERT_TRUE(a >= 0 && a < rows_ && b >= 0 && b < columns_) << cmd;
      row_ = a;
      column_ = b;
      pending_wrap_ = false;
    } else if (std::sscanf(cmd.c_str(), "csr%d,%d", &a, &b) == 2) {
      // Setting the region sends the cursor home, as it does on a real terminal, so output that
      // relies on the earlier position after a csr lands in the wrong place and shows up in the
      // comparison.
      top_ = a;
      bottom_ = b;
      row_ = column_ = 0;
      pending_wrap_ = false;
    } else if (std::sscanf(cmd.c_str(), "f%d", &a) == 1) {
      fg_ = a;
    } else if (std::sscanf(cmd.c_str(), "b%d", &a) == 1) {
      bg_ = a;
    } else if (cmd == "sgr0") {
      fg_ = bg_ = -1;
      bold_ = blink_ = reverse_ = false;
    } else if (cmd == "rev") {
      reverse_ = true;
    } else if (cmd == "bold") {
      bold_ = true;
    } else if (cmd == "blink") {
      blink_ = true;
    } else if (cmd == "clear") {
      for (Cell& c : cells_) c = blank();
      row_ = column_ = 0;
      pending_wrap_ = false;
    } else if (cmd == "ed") {
      // Erases from the cursor to the end in row order and leaves the cursor where it is. Cells
      // before the cursor keep their content, so a full erase needs the cursor at 0,0 first.
      for (int i = row_ * columns_ + column_; i < rows_ * columns_; ++i) cells_[i] = blank();
    } else if (cmd == "ind") {
      line_feed();
      pending_wrap_ = false;
    } else if (cmd == "cr") {
      column_ = 0;
      pending_wrap_ = false;
    } else if (cmd == "civis") {
      shown_ = false;
    } else if (cmd == "cnorm") {
      shown_ = true;
    } else {
      // The fake capabilities also offer el, bel and u7, which have no branch here: a renderer
      // that starts to send one of them fails until this terminal learns it.
      FAIL() << "unknown " << cmd;
    }
  }

  int rows_;
  int columns_;
  bool bce_;
  std::vector<Cell> cells_;
  int row_ = 0;
  int column_ = 0;
  int top_ = 0;
  int bottom_;
  bool pending_wrap_ = false;
  int fg_ = -1;
  int bg_ = -1;
  bool bold_ = false;
  bool blink_ = false;
  bool reverse_ = false;
  bool shown_ = true;
};

// Maps the Screen's colour numbers to the terminal's. The Screen has blue in bit 0 and red in bit
// 2, ANSI the reverse, so the two bits change places: 1 (blue) becomes 4, 6 becomes 3, while 2, 5
// and 7 stay.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The terminal shows what the Screen holds: glyphs, colours, and (after a clear) the
// background everywhere, also beyond 80x25.
void expect_shows(const FakeTerminal& t, const Screen& s, int rows, int columns, bool cleared,
                  const std::string& where) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const FakeTerminal::Cell& got = t.at(r, c);
      if (r >= Screen::kRows || c >= Screen::kColumns) {
        if (cleared) {
          ASSERT_EQ(got.glyph, U' ') << where << " r" << r << " c" << c;
        }
        continue;
      }
      // Screen cells count from one, terminal cells from zero.
      const Cell& want = s.cell(r + 1, c + 1);
      ASSERT_EQ(got.glyph, cp437_to_unicode(want.ch)) << where << " r" << r << " c" << c;
      if (!cleared && want.attr == 0x07) continue;  // plain lines in the terminal's colours
      // The attribute holds the foreground in bits 0 to 3, the background in bits 4 to 6 and blink
      // in bit 7. 0x1E is 14 on 1: the background becomes 4, and the foreground kAnsi[6] + 8,
      // which is 11.
      const int fg = want.attr & 15;
      ASSERT_EQ(got.bg, kAnsi[(want.attr >> 4) & 7]) << where << " r" << r << " c" << c;
      // A blank or no-break space shows nothing but its background, so the renderer may leave any
      // foreground or blink on it.
      if (got.glyph != U' ' && got.glyph != 0xA0) {
        ASSERT_EQ(got.fg, kAnsi[fg & 7] + (fg >= 8 ? 8 : 0)) << where << " r" << r << " c" << c;
        ASSERT_EQ(got.blink, (want.attr & 0x80) != 0) << where << " r" << r << " c" << c;
      }
    }
  }
  if (s.cursor_visible()) {
    EXPECT_TRUE(t.cursor_shown()) << where;
    EXPECT_EQ(t.row(), s.row() - 1) << where;
    // After a glyph in column 80 the Screen's cursor stands in column 81, which a terminal cannot
    // show; it is expected on the last column, index 79. Position matters only while the cursor is
    // shown.
    EXPECT_EQ(t.column(), std::min(s.column(), 80) - 1) << where;
  } else {
    EXPECT_FALSE(t.cursor_shown()) << where;
  }
}

// Renderer and terminal get the same size and the same bce setting; a mismatch would make the
// emulator disagree with correct output. Output obtained from the renderer directly, as from
// finish(), must be fed to the terminal by hand.
struct Rig {
  Rig(int rows = 25, int columns = 80, const TerminalCaps& caps = fake_caps())
      : renderer(caps, GlyphSet(true), rows, columns), terminal(rows, columns, caps.bce) {}
  std::string render() {
    std::string out = renderer.render(screen);
    terminal.feed(out);
    return out;
  }
  Screen screen;
  TerminalRenderer renderer;
  FakeTerminal terminal;
};

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(TerminalRendererTest, BeforeTheFirstClearOnlyWrittenCellsAreDrawn) {
  Rig rig;
  rig.terminal.fill(U'#');  // what the shell left on the terminal
  rig.screen.locate(3, 1);
  rig.screen.write("hi");
  const std::string out = rig.render();
  EXPECT_EQ(count(out, "clear"), 0);
  EXPECT_EQ(rig.terminal.at(2, 0).glyph, U'h');
  EXPECT_EQ(rig.terminal.at(2, 1).glyph, U'i');
  EXPECT_EQ(rig.terminal.at(2, 2).glyph, U'#');
  EXPECT_EQ(rig.terminal.at(0, 0).glyph, U'#');
  EXPECT_EQ(rig.terminal.at(2, 0).fg, -1);  // 7 on 0 is the terminal's own colours here
}

TEST(TerminalRendererTest, OnlyChangedCellsAreSent) {
  Rig rig;
  rig.screen.set_colours(7, 1);
  rig.screen.clear();
  rig.screen.write("Enter selection: ");
  EXPECT_NE(rig.render().find("Enter selection:"), std::string::npos);  // one run, blank included
  EXPECT_EQ(rig.render().find("Enter"), std::string::npos);  // nothing changed, nothing drawn
  // Column 7 holds the 's' of "selection". The single X therefore goes out at cup0,6, and finding
  // "sel" or "Enter" in the output would mean that neighbours were sent too.
  rig.screen.locate(1, 7);
  rig.screen.put('X');
  const std::string out = rig.render();
  EXPECT_EQ(count(out, "cup0,6"), 1);
  EXPECT_EQ(count(out, "X"), 1);
  EXPECT_EQ(out.find("Enter"), std::string::npos);
  EXPECT_EQ(out.find("sel"), std::string::npos);
  expect_shows(rig.terminal, rig.screen, 25, 80, true, "after one cell");
}

TEST(TerminalRendererTest, ColoursAreMappedToTheTerminalsOrder) {
  // The fg and bg values are the Screen's numbers, with 16 added to fg for blink; the want_ values
  // are the terminal's. Colour 14 becomes 11 with 16 colours, but 3 and bold with 8, where no
  // bright numbers exist.
  struct Case {
    int colors;
    int fg, bg;
    int want_fg, want_bg;
    bool bold, blink;
  };
  const Case cases[] = {
      {16, 7, 1, 7, 4, false, false},  {16, 1, 0, 4, 0, false, false},
      {16, 3, 4, 6, 1, false, false},  {16, 6, 3, 3, 6, false, false},
      {16, 5, 2, 5, 2, false, false},  {16, 14, 1, 11, 4, false, false},
      {16, 9, 6, 12, 3, false, false}, {8, 14, 1, 3, 4, true, false},
      {8, 7, 1, 7, 4, false, false},   {16, 2 + 16, 1, 2, 4, false, true},
  };
  for (const Case& c : cases) {
    Rig rig(25, 80, fake_caps(c.colors));
    rig.screen.set_colours(7, 0);
    rig.screen.clear();
    // P is rendered on its own first so that the pen holds other colours when Q comes: fg ^ 1
    // differs from the foreground under test, and no case uses background 7. Q can then be right
    // only if the renderer really switches both.
    rig.screen.set_colours(c.fg ^ 1, 7);  // some other pen first
    rig.screen.put('P');
    rig.render();
    rig.screen.set_colours(c.fg, c.bg);
    rig.screen.put('Q');
    rig.render();
    const FakeTerminal::Cell& q = rig.terminal.at(0, 1);
    EXPECT_EQ(q.glyph, U'Q');
    EXPECT_EQ(q.fg, c.want_fg) << c.fg << " on " << c.bg;
    EXPECT_EQ(q.bg, c.want_bg) << c.fg << " on " << c.bg;
    EXPECT_EQ(q.bold, c.bold) << c.fg << " on " << c.bg;
    EXPECT_EQ(q.blink, c.blink) << c.fg << " on " << c.bg;
    EXPECT_EQ(rig.terminal.at(0, 0).glyph, U'P');
  }
}

TEST(TerminalRendererTest, ClearPaintsTheWholeTerminal) {
  struct Variant {
    const char* name;
    bool bce;
    bool clear;
    bool ed;
  };
  for (const Variant& v :
       {Variant{"bce", true, true, true}, Variant{"no bce", false, true, true},
        Variant{"ed only", true, false, true}, Variant{"no erase", true, false, false}}) {
    TerminalCaps caps = fake_caps(16, v.bce);
    // An empty string stands for a capability that the terminal lacks. With neither clear nor ed,
    // the renderer has to overwrite the old content with painted blanks.
    if (!v.clear) caps.clear.clear();
    if (!v.ed) caps.ed.clear();
    // Larger than the Screen on purpose: the clear must also reach the margin to the right of and
    // below the 80x25 area, down to the corner checked at 29,99.
    Rig rig(30, 100, caps);
    rig.terminal.fill(U'#');
    rig.screen.write("old");
    rig.render();
    rig.screen.set_colours(7, 1);
    rig.screen.clear();
    rig.screen.write("new");
    rig.render();
    expect_shows(rig.terminal, rig.screen, 30, 100, true, v.name);
    EXPECT_EQ(rig.terminal.at(29, 99).bg, 4) << v.name;
  }
}

TEST(TerminalRendererTest, WindowScrollMovesTheTerminalInsteadOfRedrawing) {
  Rig rig;
  rig.screen.set_colours(7, 1);
  rig.screen.clear();
  for (int i = 1; i <= 24; ++i) {
    rig.screen.write("line " + std::to_string(i));
    // The last line gets no line end, because on row 24 that would scroll the window before the
    // first render.
    if (i < 24) rig.screen.line_end();
  }
  rig.screen.set_status("status", Screen::attribute(0, 7));
  rig.render();
  rig.screen.line_end();
  rig.screen.write("line 25");
  rig.screen.line_end();
  rig.screen.write("line 26");
  const std::string out = rig.render();
  // The region 0 to 23 covers the 24 window rows and spares the status row. Two line ends on row
  // 24 give two ind, and then csr0,24 makes the whole terminal scroll again.
  EXPECT_NE(out.find(CAP("csr0,23")), std::string::npos) << out;
  EXPECT_EQ(count(out, CAP("ind")), 2);
  EXPECT_NE(out.find(CAP("csr0,24")), std::string::npos) << out;
  EXPECT_EQ(out.find("line 1"), std::string::npos) << "moved rows were drawn again";
  expect_shows(rig.terminal, rig.screen, 25, 80, true, "after scroll");
  EXPECT_EQ(rig.terminal.at(24, 0).glyph, U's');  // the status row stayed
}

TEST(TerminalRendererTest, ScrollBeforeTheFirstClearKeepsTheShellsColours) {
  Rig rig;
  rig.screen.locate(24, 1);
  rig.screen.write("one");
  rig.render();
  rig.screen.line_end();
  rig.screen.write("two");
  const std::string out = rig.render();
  EXPECT_EQ(count(out, CAP("ind")), 1);
  EXPECT_EQ(rig.terminal.at(22, 0).glyph, U'o');
  EXPECT_EQ(rig.terminal.at(23, 0).glyph, U't');
  // Nothing was written in this column of the new row. On a bce terminal a scrolled-in row takes
  // the pen's background, so -1 shows that the scroll happened with the default one.
  EXPECT_EQ(rig.terminal.at(23, 5).bg, -1);
}

TEST(TerminalRendererTest, NoControlByteFromCellContentReachesTheTerminal) {
  for (bool utf8 : {true, false}) {
    TerminalRenderer renderer(fake_caps(), GlyphSet(utf8), 25, 80);
    Screen s;
    s.set_colours(7, 1);
    s.clear();
    // put() stores a byte as a glyph without acting on it, so in the 80-column first row byte 0x1B
    // stands at index 27 and 0x07 at index 7, where they are looked up below.
    for (int b = 0; b < 256; ++b) s.put(static_cast<std::uint8_t>(b));
    s.set_status(std::string("\x1b[2J\a\r\n\x00\x7f\x9b", 9), 0x70);
    FakeTerminal t(25, 80, true);
    t.feed(renderer.render(s));  // the fake terminal fails on any control byte
    EXPECT_EQ(t.at(0, 0x1B).glyph, utf8 ? U'\u2190' : U'?');
    EXPECT_EQ(t.at(0, 0x07).glyph, utf8 ? U'\u2022' : U'?');
  }
}

TEST(TerminalRendererTest, CursorFollowsTheScreen) {
  Rig rig;
  rig.screen.set_colours(7, 1);
  rig.screen.clear();
  rig.screen.write(std::string(80, 'x'));  // the cursor stands in column 81
  rig.screen.set_cursor_visible(true);
  rig.render();
  EXPECT_EQ(rig.terminal.row(), 0);
  EXPECT_EQ(rig.terminal.column(), 79);
  EXPECT_TRUE(rig.terminal.cursor_shown());
  rig.screen.set_cursor_visible(false);
  // No cell changed, so hiding the cursor is the entire output, without a move or a colour.
  EXPECT_EQ(rig.render(), CAP("civis"));
}

// One step of random work on the Screen: colours (blink included), a move, text of any bytes,
// line ends, now and then a clear, the cursor shown or hidden.
void random_step(std::mt19937& rng, Screen& screen) {
  // Text and line ends have two cases each, so they come twice as often as the rest; they are what
  // fills lines and scrolls the window. A clear comes about once in 80 steps, which leaves time
  // for content to build up between two of them.
  switch (rng() % 8) {
    case 0:
      screen.set_colours(static_cast<int>(rng() % 32), static_cast<int>(rng() % 8));
      break;
    case 1:
      // Rows 1 to 24 only: row 25 is the status row.
      screen.locate(static_cast<int>(rng() % 24) + 1, static_cast<int>(rng() % 80) + 1);
      break;
    case 2:
    case 3: {
      std::string text(rng() % 90, ' ');
      for (char& c : text) c = static_cast<char>(rng() % 256);
      screen.write(text);
      break;
    }
    case 4:
    case 5:
      // Runs one to four times, since n starts at 0 to 3 and the loop includes 0.
      for (int n = static_cast<int>(rng() % 4); n >= 0; --n) screen.line_end();
      break;
    case 6:
      if (rng() % 10 == 0) screen.clear();
      break;
    case 7:
      screen.set_cursor_visible(rng() % 2 == 0);
      break;
  }
}

TEST(TerminalRendererTest, RandomWorkShowsTheScreenAtEveryStep) {
  std::mt19937 rng(11);
  for (int round = 0; round < 4; ++round) {
    // The rounds combine the settings: bce in rounds 0 and 2, a terminal larger than the Screen in
    // 2 and 3, and 8 colours in 3. The fixed seed lets a failure be repeated.
    const bool bce = round % 2 == 0;
    const int rows = round < 2 ? 25 : 31;
    const int columns = round < 2 ? 80 : 97;
    Rig rig(rows, columns, fake_caps(round == 3 ? 8 : 16, bce));
    rig.screen.set_colours(7, 1);
    rig.screen.clear();
    for (int step = 0; step < 300; ++step) {
      random_step(rng, rig.screen);
      // Rendering after about one step in three lets several changes pile up, so that scrolls,
      // clears and writes have to be merged into one update.
      if (rng() % 3 == 0) {
        rig.render();
        // The output was still fed to the terminal, so control bytes and unknown commands are
        // caught in this round as well.
        if (round == 3) continue;  // 8 colours: bright shows as bold, checked elsewhere
        expect_shows(rig.terminal, rig.screen, rows, columns, true,
                     "round " + std::to_string(round) + " step " + std::to_string(step));
        // A failed ASSERT leaves only expect_shows; without this return the remaining steps would
        // report the same difference again and again.
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(TerminalRendererTest, NoColorSetAndNotEmptyDrawsWithoutColours) {
  const struct {
    std::optional<std::string> no_color;
    ColourUse use;
  } cases[] = {
      {std::nullopt, ColourUse::kColours}, {"", ColourUse::kColours},
      {"1", ColourUse::kNoColours},        {"0", ColourUse::kNoColours},
      {"no", ColourUse::kNoColours},       {" ", ColourUse::kNoColours},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&c](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "NO_COLOR") return c.no_color;
      return std::nullopt;
    };
    EXPECT_EQ(colour_use_from(env), c.use) << c.no_color.value_or("(not set)");
  }
}

// Whether the output sets a colour: "f3" or "b4" between the brackets (not "bold", "blink").
bool sets_colour(const std::string& out, char which) {
  const std::string open = std::string("\u27E8") + which;
  for (std::size_t p = out.find(open); p != std::string::npos; p = out.find(open, p + 1)) {
    const std::size_t next = p + open.size();
    // The digit after the letter decides: "b4" sets a background, while "bold" and "blink" do not
    // count.
    if (next < out.size() && out[next] >= '0' && out[next] <= '9') return true;
  }
  return false;
}

// Without colours, what colour sets apart: a row on light grey (the status row) in reverse
// video, a foreground other than light grey (the highlighted words) or a bright one in bold.
bool shows_reverse(std::uint8_t attr) { return ((attr >> 4) & 7) == 7 && (attr & 7) != 7; }
// 0x12 (2 on 1) is bold as a highlighted word, and 0x1E because it is bright. 0x70 is already
// marked by reverse video, and 0x11, text in the colour of its background, gets no emphasis. 0x78
// is both reverse and bold.
bool shows_bold(std::uint8_t attr) {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  return fg >= 8 || ((fg & 7) != 7 && (fg & 7) != bg && !shows_reverse(attr));
}

// Without colours the terminal shows every glyph where the Screen has it, all in its own
// colours: no colour is ever sent; emphasis marks what colour did (shows_bold, shows_reverse)
// and the blink bit blinks, which are no colours. Whatever the terminal can do, whatever the
// work.
TEST(TerminalRendererTest, WithoutColoursTheSameLayoutInTheTerminalsOwnColours) {
  std::mt19937 rng(23);
  for (int round = 0; round < 4; ++round) {
    const bool bce = round % 2 == 0;
    const int colors = round < 2 ? 16 : 8;
    const std::string where = "round " + std::to_string(round);
    TerminalCaps caps = fake_caps(colors, bce);
    Rig rig(25, 80, caps);
    // The Rig builds its renderer with colours, so it is replaced here, before the first render;
    // the terminal has received nothing yet and the two still agree.
    rig.renderer = TerminalRenderer(caps, GlyphSet(true), 25, 80, ColourUse::kNoColours);
    rig.screen.set_colours(7, 1);
    rig.screen.clear();
    rig.screen.set_status("Image saved.", 0x70);
    for (int step = 0; step < 300; ++step) {
      random_step(rng, rig.screen);
      if (rng() % 3 != 0) continue;
      const std::string out = rig.render();
      ASSERT_FALSE(sets_colour(out, 'f')) << where << ": a foreground was set";
      ASSERT_FALSE(sets_colour(out, 'b')) << where << ": a background was set";
      for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
          const FakeTerminal::Cell& got = rig.terminal.at(r, c);
          const Cell& want = rig.screen.cell(r + 1, c + 1);
          const std::string at = where + " step " + std::to_string(step) + " r" +
                                 std::to_string(r) + " c" + std::to_string(c);
          ASSERT_EQ(got.glyph, cp437_to_unicode(want.ch)) << at;
          ASSERT_EQ(got.fg, -1) << at;
          ASSERT_EQ(got.bg, -1) << at;
          // A blank shows its reverse video, which paints it, and nothing else.
          ASSERT_EQ(got.reverse, shows_reverse(want.attr)) << at;
          if (got.glyph == U' ' || got.glyph == 0xA0) continue;
          ASSERT_EQ(got.bold, shows_bold(want.attr)) << at;
          ASSERT_EQ(got.blink, (want.attr & 0x80) != 0) << at;
        }
      }
    }
  }
}

// The menu's marks without colours: the highlighted word in bold, the text around it plain,
// the status row in reverse video from column 1 to 80, its blanks too.
TEST(TerminalRendererTest, WithoutColoursTheMenuKeepsItsEmphasis) {
  Rig rig;
  rig.renderer = TerminalRenderer(fake_caps(), GlyphSet(true), 25, 80, ColourUse::kNoColours);
  rig.screen.set_colours(7, 1);
  rig.screen.clear();
  rig.screen.write("To exit, type: ");
  rig.screen.set_colours(2, 1);
  rig.screen.write("EXIT");
  rig.screen.set_colours(7, 1);
  rig.screen.write(" now");
  rig.screen.set_status("Saved C:\\SCOPE1.TIF", 0x70);
  const std::string out = rig.render();
  EXPECT_FALSE(sets_colour(out, 'f'));
  EXPECT_FALSE(sets_colour(out, 'b'));
  // Positions count from zero. "To exit, type: " is 15 characters long, so EXIT fills columns 15
  // to 18, with plain cells checked on both sides. Column 79 of row 24 lies beyond the status text
  // and must be reversed all the same.
  const struct {
    int row;
    int column;
    bool bold;
    bool reverse;
  } cells[] = {
      {0, 0, false, false},  {0, 14, false, false}, {0, 15, true, false},
      {0, 18, true, false},  {0, 20, false, false}, {24, 0, false, true},
      {24, 10, false, true}, {24, 79, false, true}, {23, 0, false, false},
  };
  for (const auto& c : cells) {
    const FakeTerminal::Cell& got = rig.terminal.at(c.row, c.column);
    EXPECT_EQ(got.bold, c.bold) << c.row << "," << c.column;
    EXPECT_EQ(got.reverse, c.reverse) << c.row << "," << c.column;
  }
}

TEST(TerminalRendererTest, BeginScrollsACursorBelowTheWindowUp) {
  TerminalRenderer r(fake_caps(), GlyphSet(true), 40, 80);
  int row = 0;
  int column = 0;
  // Row 40 is 16 rows below row 24, the last one above the status row. The cursor goes to the
  // bottom line, where each ind scrolls the terminal by one, and the start row is reported as 40 -
  // 16 = 24. Row 7 needs no room, so the second call sends nothing.
  EXPECT_EQ(
      r.begin(40, 1, &row, &column), CAP("sgr0") CAP("cup39,0") + std::string() + [] {
        std::string s;
        for (int i = 0; i < 16; ++i) s += CAP("ind");
        return s;
      }());
  EXPECT_EQ(row, 24);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(r.begin(7, 5, &row, &column), "");
  EXPECT_EQ(row, 7);
  EXPECT_EQ(column, 5);
}

TEST(TerminalRendererTest, FinishLeavesTheScreenAndPutsTheCursorBelowIt) {
  Rig rig;
  rig.screen.set_colours(7, 1);
  rig.screen.clear();
  rig.screen.write("Bye");
  rig.screen.line_end();
  rig.screen.line_end();
  rig.screen.write("last");
  rig.screen.set_cursor_visible(false);
  rig.render();
  const std::string out = rig.renderer.finish(rig.screen);
  rig.terminal.feed(out);
  EXPECT_EQ(rig.terminal.at(0, 0).glyph, U'B');
  EXPECT_EQ(rig.terminal.at(2, 0).glyph, U'l');
  // "last" stands in row 3 of the Screen, index 2, so the cursor belongs at index 3.
  EXPECT_EQ(rig.terminal.row(), 3);
  EXPECT_EQ(rig.terminal.column(), 0);
  EXPECT_TRUE(rig.terminal.cursor_shown());
  EXPECT_EQ(rig.terminal.at(3, 0).bg, -1);  // below the text the shell's colours come back
  EXPECT_EQ(rig.terminal.at(2, 10).bg, 4);

  // A status row in use on a 25-row terminal: the line end below it scrolls the terminal one
  // row, so that the shell's prompt gets a row of its own; the text stays whole above it.
  for (const std::size_t length : {std::size_t{6}, std::size_t{80}}) {
    SCOPED_TRACE(length);
    Rig end;
    end.screen.set_colours(7, 1);
    end.screen.clear();
    end.screen.write("Bye");
    end.screen.set_status(std::string(length, 's'), 0x70);
    end.screen.set_cursor_visible(false);
    end.render();
    const std::string last = end.renderer.finish(end.screen);
    end.terminal.feed(last);
    // Exactly one scroll, also for the 80-character status: its last glyph leaves a wrap pending,
    // which must not add a second line feed. The status row moves from index 24 to 23, and "Bye"
    // leaves at the top.
    EXPECT_EQ(count(last, CAP("ind")), 1);
    EXPECT_EQ(end.terminal.at(0, 0).glyph, U' ');  // row 1 went up
    EXPECT_EQ(end.terminal.at(23, 0).glyph, U's');
    EXPECT_EQ(end.terminal.at(23, static_cast<int>(length) - 1).glyph, U's');
    EXPECT_EQ(end.terminal.row(), 24);
    EXPECT_EQ(end.terminal.column(), 0);
    EXPECT_EQ(end.terminal.at(24, 0).glyph, U' ');
    EXPECT_TRUE(end.terminal.cursor_shown());
  }
  // On a taller terminal the row below row 25 is there already: nothing scrolls.
  Rig tall(40);
  tall.screen.set_colours(7, 1);
  tall.screen.clear();
  tall.screen.set_status("status", 0x70);
  tall.render();
  const std::string out_tall = tall.renderer.finish(tall.screen);
  tall.terminal.feed(out_tall);
  EXPECT_EQ(count(out_tall, CAP("ind")), 0);
  EXPECT_EQ(tall.terminal.row(), 25);
  EXPECT_EQ(tall.terminal.column(), 0);
}

TEST(TerminalRendererTest, AfterForgetTheWholeScreenIsDrawnAgain) {
  for (const bool cleared : {true, false}) {
    SCOPED_TRACE(cleared ? "after the first clear" : "before it");
    Rig rig;
    if (cleared) {
      rig.screen.set_colours(14, 4);
      rig.screen.clear();
    }
    rig.screen.write("before the stop");
    rig.screen.set_status("status", 0x70);
    rig.screen.set_cursor_visible(true);
    rig.render();
    // The shell wrote over all of it, in colours of its own.
    rig.terminal.feed(CAP("f3") CAP("b5") CAP("civis"));
    rig.terminal.fill(U'#');
    // Without this call the next render would compare the Screen with what was last sent, find no
    // change and leave the '#' standing. The pen colours and the hidden cursor fed above must be
    // forgotten as well, or the redraw would inherit them.
    rig.renderer.forget();
    rig.render();
    if (cleared) {
      expect_shows(rig.terminal, rig.screen, 25, 80, true, "redrawn");
    } else {
      // The cells drawn so far come back; the shell's own text stays where it is.
      EXPECT_EQ(rig.terminal.at(0, 0).glyph, U'b');
      EXPECT_EQ(rig.terminal.at(0, 0).fg, -1);
      EXPECT_EQ(rig.terminal.at(24, 5).glyph, U's');
      EXPECT_EQ(rig.terminal.at(24, 5).bg, 7);
      EXPECT_TRUE(rig.terminal.cursor_shown());
    }
  }
}

TEST(TerminalRendererTest, RealTerminfoEntryGivesAnsiColours) {
  TerminalCaps caps;
  // The entry comes from the machine's terminfo database, so a system without it skips the test.
  if (!TerminalCaps::load("xterm-256color", &caps)) GTEST_SKIP() << "no xterm-256color entry";
  TerminalRenderer r(caps, GlyphSet(true), 25, 80);
  Screen s;
  // Background 1 becomes ANSI 4, sent as 40 + 4. Foreground 14 becomes 11, that is bright 3, sent
  // as 90 + 3.
  s.set_colours(14, 1);
  s.clear();
  s.put(0x1B);
  const std::string out = r.render(s);
  EXPECT_NE(out.find("\x1b[44m"), std::string::npos);  // blue background
  EXPECT_NE(out.find("\x1b[93m"), std::string::npos);  // bright yellow foreground
  EXPECT_NE(out.find("\u2190"), std::string::npos);
  EXPECT_EQ(caps.keys.empty(), false);
}

}  // namespace
}  // namespace harkopix
