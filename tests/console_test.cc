#include "console/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace harkopix {
namespace {

using Kind = Key::Kind;

// What the fake device saw; owned by the test, outliving the console's device.
struct DeviceLog {
  // Keys in batches: a batch is what is typed ahead at one time, and discarding the typeahead
  // drops the rest of the current batch and goes on to the next.
  std::deque<std::deque<Key>> batches;
  bool interactive = true;
  std::string stream;  // texts as written, '\n' for a line end, '\f' for a clear
  int beeps = 0;
  int discards = 0;
  int shows = 0;
  bool cursor_shown = false;          // as at the last show()
  std::vector<bool> cursor_at_reads;  // the shown cursor at each read_key()
  std::vector<std::string> status_at_reads;
  std::vector<std::string> row24_at_reads;
};

class FakeDevice : public ConsoleDevice {
 public:
  explicit FakeDevice(DeviceLog* log) : log_(log) {}

  void text(std::string_view bytes) override { log_->stream.append(bytes); }
  void line_end() override { log_->stream += '\n'; }
  void cleared() override { log_->stream += '\f'; }
  void show(const Screen& screen) override {
    ++log_->shows;
    log_->cursor_shown = screen.cursor_visible();
  }
  Key read_key() override {
    log_->cursor_at_reads.push_back(log_->cursor_shown);
    while (!log_->batches.empty() && log_->batches.front().empty()) log_->batches.pop_front();
    if (log_->batches.empty()) return Key{Kind::kEndOfInput};
    const Key key = log_->batches.front().front();
    log_->batches.front().pop_front();
    return key;
  }
  bool interactive() const override { return log_->interactive; }
  void beep() override { ++log_->beeps; }
  void discard_typeahead() override {
    ++log_->discards;
    if (!log_->batches.empty()) log_->batches.pop_front();
  }

 private:
  DeviceLog* log_;
};

// Keys from a script: characters stand for themselves, except these, which stand for keys:
// \n Enter, \b Backspace, \x7f Del, \t Tab, ~ Esc, < > Left Right, ^ $ Home End, @ Ins,
// ? a key without a meaning, ! Ctrl-C.
std::deque<Key> keys(std::string_view script) {
  std::deque<Key> out;
  for (char c : script) {
    switch (c) {
      case '\n':
        out.push_back({Kind::kEnter});
        break;
      case '\b':
        out.push_back({Kind::kBackspace});
        break;
      case '\x7f':
        out.push_back({Kind::kDelete});
        break;
      case '\t':
        out.push_back({Kind::kTab});
        break;
      case '~':
        out.push_back({Kind::kEscape});
        break;
      case '<':
        out.push_back({Kind::kLeft});
        break;
      case '>':
        out.push_back({Kind::kRight});
        break;
      case '^':
        out.push_back({Kind::kHome});
        break;
      case '$':
        out.push_back({Kind::kEnd});
        break;
      case '@':
        out.push_back({Kind::kInsert});
        break;
      case '?':
        out.push_back({Kind::kOther});
        break;
      case '!':
        out.push_back({Kind::kBreak});
        break;
      default:
        out.push_back({Kind::kChar, static_cast<std::uint8_t>(c)});
        break;
    }
  }
  return out;
}

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : console_(std::make_unique<FakeDevice>(&log_)) {
    console_.set_colours(7, 1);
    console_.clear();
    log_.stream.clear();
  }

  void type(std::string_view script) { log_.batches.push_back(keys(script)); }

  std::string row(int r) const {
    std::string t(console_.screen().row_text(r));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  }
  int cursor_row() const { return console_.screen().row(); }
  int cursor_column() const { return console_.screen().column(); }

  DeviceLog log_;
  Console console_;
};

TEST_F(ConsoleTest, PromptFollowsEarlierTextAndEnterEndsTheRow) {
  console_.locate(3, 1);
  console_.write("Enter Scope Address (1-30): ");
  type("12\n");
  EXPECT_EQ(console_.input_int16("", false), 12);
  EXPECT_EQ(row(3), "Enter Scope Address (1-30): ? 12");
  EXPECT_EQ(console_.screen().cell(3, 31).attr, 0x17);  // the echo in the current colours
  EXPECT_EQ(cursor_row(), 4);
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_EQ(log_.stream, "Enter Scope Address (1-30): ? \n");  // the echo is the terminal's
}

TEST_F(ConsoleTest, NoQuestionMarkAndTheTextKeepsItsCase) {
  type("c:\\images\n");
  EXPECT_EQ(console_.input_text("Press enter to keep default or enter new path: ", true),
            "c:\\images");
  EXPECT_EQ(row(1), "Press enter to keep default or enter new path: c:\\images");
}

TEST_F(ConsoleTest, EditingKeys) {
  struct Case {
    const char* script;  // ends in Enter
    const char* shown;   // the row after "? "
    int beeps = 0;
  } const cases[] = {
      {"abc<<X\n", "aXc"},      // overwrite mode at the start
      {"abc<<@X\n", "aXbc"},    // Ins: insert mode
      {"abc<<@X@Y\n", "aXYc"},  // and back to overwrite
      {"abc^\x7f\n", "bc"},     // Del under the cursor
      {"abc<\x7f\n", "ab"},
      {"abc$\x7f\n", "abc"},  // nothing under the cursor at the end
      {"abc\b\n", "ab"},      // Backspace left of the cursor
      {"abc<\b\n", "ac"},
      {"abc^\b\n", "abc"},
      {"abc~d\n", "d"},  // Esc erases the whole line, also on the screen
      {"abc^$d\n", "abcd"},
      {"ab>>c\n", "abc"},
      {"abc^>>>>d\n", "abcd"},
      {"ab<<<c\n", "cb"},
      {"ab\tc\n", "ab      c"},  // Tab to the next multiple of 8
      {"abcdefgh\tx\n", "abcdefgh        x"},
      {"abcdefghij^\t\n", "        ij"},  // overwrites in overwrite mode
      {"ab^@\t\n", "        ab"},         // inserts in insert mode
      {"a?b\n", "ab", 1},                 // a key without a meaning beeps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    DeviceLog log;
    Console console(std::make_unique<FakeDevice>(&log));
    log.batches.push_back(keys(c.script));
    ASSERT_TRUE(console.input_text("", false));
    std::string shown(console.screen().row_text(1).substr(2));
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(log.beeps, c.beeps);
  }
}

TEST_F(ConsoleTest, CursorIsShownOnlyWhileLineInputWaits) {
  console_.write_line("Title");
  console_.show();
  EXPECT_FALSE(log_.cursor_shown);
  type("ab\n");
  console_.input_text("Name", false);
  EXPECT_EQ(log_.cursor_at_reads, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(console_.screen().cursor_visible());
}

TEST_F(ConsoleTest, LineHoldsAtMost255Characters) {
  type(std::string(255, 'a') + "bc\n");
  const auto line = console_.input_text("", true);
  EXPECT_EQ(line, std::string(255, 'a'));
  EXPECT_EQ(log_.beeps, 2);
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(row(r), std::string(80, 'a'));
  EXPECT_EQ(row(4), std::string(15, 'a'));
  EXPECT_EQ(cursor_row(), 5);

  // Overwriting a full line is still allowed, inserting is not.
  type(std::string(255, 'a') + "^x@y\n");
  EXPECT_EQ(console_.input_text("", true), "x" + std::string(254, 'a'));
  EXPECT_EQ(log_.beeps, 3);
}

TEST_F(ConsoleTest, TabStopsAtTheLimit) {
  type(std::string(250, 'a') + "\tb\n");
  EXPECT_EQ(console_.input_text("", true), std::string(250, 'a'));  // blanks are cut
  EXPECT_EQ(log_.beeps, 2);  // the sixth blank of the Tab, then the b
  EXPECT_EQ(row(4), std::string(10, 'a'));
}

TEST_F(ConsoleTest, InvalidLineIsAskedForAgain) {
  struct Case {
    const char* first;
    std::vector<std::string> rows;  // from row 2, the row under the rejected line
  } const cases[] = {
      {"1E5", {"", "Overflow", "Redo from start", "Number? 7"}},
      {"2.5%", {"", "Type mismatch", "Redo from start", "Number? 7"}},
      {"12abc", {"", "Redo from start", "Number? 7"}},
      {"x", {"", "Redo from start", "Number? 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    DeviceLog log;
    Console console(std::make_unique<FakeDevice>(&log));
    log.batches.push_back(keys(std::string(c.first) + "\n7\n"));
    EXPECT_EQ(console.input_int16("Number", false), 7);
    EXPECT_EQ(std::string(console.screen().row_text(1)).substr(0, 8 + strlen(c.first)),
              std::string("Number? ") + c.first);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      std::string t(console.screen().row_text(static_cast<int>(i) + 2));
      t.erase(t.find_last_not_of(' ') + 1);
      EXPECT_EQ(t, c.rows[i]) << "row " << i + 2;
    }
    EXPECT_EQ(console.screen().row(), static_cast<int>(c.rows.size()) + 2);
  }
}

TEST_F(ConsoleTest, RedoRepeatsOnlyThePrompt) {
  console_.write("Enter Scope Address (1-30): ");
  type("a,b\n5\n");
  EXPECT_EQ(console_.input_text("", false), "5");
  EXPECT_EQ(row(1), "Enter Scope Address (1-30): ? a,b");
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(row(3), "Redo from start");
  EXPECT_EQ(row(4), "? 5");
  EXPECT_EQ(row(5), "");
}

TEST_F(ConsoleTest, BreakWritesItsMessagesAndWaitsForOneKey) {
  // Typed ahead of the Break and during the pause: both are dropped. Then the key that ends
  // the wait, and one more that nobody reads.
  type("ab!junk\n");
  type("more\n");
  type("zq");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(console_.input_text("Name", false), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(row(1), "Name? ab*Break*");
  EXPECT_EQ(row(2), "Hit any key to return to system");
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_EQ(log_.discards, 2);
  ASSERT_EQ(log_.batches.size(), 1u);
  EXPECT_EQ(log_.batches.front().size(), 1u);  // 'z' ended the wait, 'q' is left
  EXPECT_FALSE(log_.cursor_at_reads.back());   // the wait shows no cursor
  EXPECT_EQ(log_.stream, "Name? *Break*\nHit any key to return to system\n");
}

TEST_F(ConsoleTest, BreakOnPlainDeviceCarriesTheTypedTextInTheStream) {
  log_.interactive = false;
  type("ab!");
  EXPECT_EQ(console_.input_text("Name", false), std::nullopt);
  EXPECT_EQ(log_.stream, "Name? ab*Break*\nHit any key to return to system\n");
  EXPECT_EQ(row(1), "Name? ab*Break*");
}

TEST_F(ConsoleTest, BreakWaitAlsoEndsAtTheEndOfInput) {
  console_.locate(24, 1);
  type("!");
  EXPECT_EQ(console_.input_text("Name", false), std::nullopt);
  EXPECT_EQ(console_.screen().scroll_count(), 2u);
  EXPECT_EQ(row(22), "Name? *Break*");
  EXPECT_EQ(row(23), "Hit any key to return to system");
  EXPECT_EQ(row(24), "");
}

TEST_F(ConsoleTest, EndOfInputAndTerminateEndAtOnce) {
  for (const Kind kind : {Kind::kEndOfInput, Kind::kTerminate}) {
    DeviceLog log;
    Console console(std::make_unique<FakeDevice>(&log));
    std::deque<Key> script = keys("ab");
    script.push_back({kind});
    log.batches.push_back(script);
    EXPECT_EQ(console.input_int16("Number", false), std::nullopt);
    std::string r(console.screen().row_text(1));
    EXPECT_EQ(r.substr(0, 11), "Number? ab ");
    EXPECT_EQ(std::string(console.screen().row_text(2)), std::string(80, ' '));
    EXPECT_EQ(log.stream, "Number? ");
    EXPECT_EQ(log.discards, 0);
  }
}

TEST_F(ConsoleTest, EchoScrollsTheWindowAtRow24) {
  console_.locate(24, 1);
  console_.write("Path: ");
  type(std::string(100, 'p') + "^X\n");
  EXPECT_EQ(console_.input_text("", true), "X" + std::string(99, 'p'));
  // One scroll for the echo, one for Enter.
  EXPECT_EQ(console_.screen().scroll_count(), 2u);
  EXPECT_EQ(row(22), "Path: X" + std::string(73, 'p'));
  EXPECT_EQ(row(23), std::string(26, 'p'));
  EXPECT_EQ(row(24), "");
  EXPECT_EQ(cursor_row(), 24);
  EXPECT_EQ(cursor_column(), 1);
}

TEST_F(ConsoleTest, ShrinkingEchoIsBlankedAcrossRows) {
  console_.locate(24, 1);
  type(std::string(90, 'p') + "~q\n");
  EXPECT_EQ(console_.input_text("", false), "q");
  EXPECT_EQ(console_.screen().scroll_count(), 1u);
  EXPECT_EQ(row(23), "? q");
  EXPECT_EQ(row(24), "");
  EXPECT_EQ(cursor_row(), 24);
}

TEST_F(ConsoleTest, PromptEndingInColumn80) {
  // The wrap is held back: Enter moves down one row only.
  console_.locate(5, 1);
  console_.write(std::string(78, '-'));
  type("\n");
  EXPECT_EQ(console_.input_text("", false), "");
  EXPECT_EQ(row(5), std::string(78, '-') + "?");
  EXPECT_EQ(row(6), "");
  EXPECT_EQ(cursor_row(), 6);

  // On row 24 the first typed character scrolls the window.
  console_.locate(24, 1);
  console_.write(std::string(78, '-'));
  const auto scrolls = console_.screen().scroll_count();
  type("ab<c\n");
  EXPECT_EQ(console_.input_text("", false), "ac");
  EXPECT_EQ(console_.screen().scroll_count(), scrolls + 2);
  EXPECT_EQ(row(22), std::string(78, '-') + "?");
  EXPECT_EQ(row(23), "ac");
  EXPECT_EQ(cursor_row(), 24);
}

TEST_F(ConsoleTest, PlainDeviceGetsTheAcceptedLinesAsStream) {
  log_.interactive = false;
  console_.write_line("*** Select Storage Path ***");
  type("x\n7\n");
  EXPECT_EQ(console_.input_int16("Number", false), 7);
  type("a\n");
  EXPECT_EQ(console_.input_text("Path: ", true), "a");
  type("\n");
  EXPECT_EQ(console_.input_text("Empty", false), "");
  console_.clear();
  EXPECT_EQ(log_.stream,
            "*** Select Storage Path ***\n"
            "Number? x\n\nRedo from start\nNumber? 7\n"
            "Path: a\n"
            "Empty? \n\f");
  // The screen model has the echo as usual.
  EXPECT_EQ(console_.screen().row(), 1);
}

TEST_F(ConsoleTest, StreamHasNoLineEndsOfTheFitRuleOrWrap) {
  console_.locate(1, 40);
  console_.write("Storage Path: " + std::string(30, 'P'));
  console_.write_line(std::string(100, 'w'));
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(row(2), "Storage Path: " + std::string(30, 'P'));
  EXPECT_EQ(row(3), std::string(80, 'w'));
  EXPECT_EQ(row(4), std::string(20, 'w'));
  EXPECT_EQ(cursor_row(), 5);
  EXPECT_EQ(log_.stream, "Storage Path: " + std::string(30, 'P') + std::string(100, 'w') + "\n");
}

TEST_F(ConsoleTest, StatusRowIsShownAtOnceAndNeverScrolls) {
  const int shows = log_.shows;
  console_.set_status("Image saved: SCOPE1.TIF");
  EXPECT_EQ(log_.shows, shows + 1);
  // A text longer than the row loses whole words.
  console_.set_status(std::string(70, 'x') + " and more words");
  EXPECT_EQ(row(25), std::string(70, 'x') + " and...");
  console_.set_status("Image saved: SCOPE1.TIF");
  EXPECT_EQ(row(25), "Image saved: SCOPE1.TIF");
  EXPECT_EQ(console_.screen().cell(25, 1).attr, 0x70);
  EXPECT_EQ(console_.screen().cell(25, 80).attr, 0x70);
  console_.locate(24, 1);
  console_.write_line("bottom");
  EXPECT_EQ(row(23), "bottom");
  EXPECT_EQ(row(25), "Image saved: SCOPE1.TIF");
  EXPECT_EQ(log_.stream, "bottom\n");
}

TEST(FitAtWordTest, LongTextsAreShortenedAtAWord) {
  const struct {
    const char* text;
    std::size_t width;
    const char* fitted;
  } cases[] = {
      {"short enough", 12, "short enough"},
      {"one two three", 12, "one two..."},
      {"one two  three", 12, "one two..."},  // the blanks before the cut go too
      {"one two three", 10, "one two..."},
      {"one two three", 9, "one..."},
      {"unbreakable-word here", 10, "unbreak..."},  // one word longer than the room
      {"abc def", 3, "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_at_word(c.text, c.width), c.fitted) << c.text;
}

TEST_F(ConsoleTest, BreakAfterATransferShowsTheBreakWhereTheCursorIs) {
  console_.write_line("Capture failed: stopped by Ctrl-C");
  type("x");
  console_.show_break();
  EXPECT_EQ(row(1), "Capture failed: stopped by Ctrl-C");
  EXPECT_EQ(row(2), "*Break*");
  EXPECT_EQ(row(3), "Hit any key to return to system");
  EXPECT_EQ(log_.stream,
            "Capture failed: stopped by Ctrl-C\n*Break*\nHit any key to return to system\n");
}

}  // namespace
}  // namespace harkopix
