#include "console/console.h"

#include <chrono>
#include <thread>
#include <utility>

#include "console/line_input/line_conversion.h"

namespace harkopix {
namespace {

constexpr std::size_t kMaxLineLength = 255;
constexpr std::size_t kTabWidth = 8;
// Black on light grey: the status row stands apart from the blue window above it.
constexpr std::uint8_t kStatusAttribute = 0x70;
// Between "Hit any key to return to system" and the key wait, so that a key still held from
// the Ctrl-C does not end the wait at once.
constexpr std::chrono::milliseconds kBreakPause{300};

// The echo of the line being edited on the screen model. Index i of the line stands i cells
// after the place where the prompt ended, running on over the rows; when the line grows past
// row 24 the window scrolls and the echo follows it up through the scroll count.
class LineEcho {
 public:
  explicit LineEcho(Screen& screen)
      : screen_(screen),
        row_(screen.row()),
        column_(screen.column()),
        scrolls_(screen.scroll_count()) {}

  // Writes character `index` of the echo, scrolling the window when its row is not there yet.
  void put(std::size_t index, std::uint8_t ch) {
    for (;;) {
      const Place p = place(index);
      if (p.row <= Screen::kWindowRows) {
        screen_.locate(p.row, p.column);
        screen_.put(ch);
        return;
      }
      screen_.locate(Screen::kWindowRows, 1);
      screen_.line_end();
    }
  }

  // Redraws the line and blanks what is left of an earlier, longer one.
  void draw(std::string_view line, std::size_t old_size) {
    for (std::size_t i = 0; i < line.size(); ++i) put(i, static_cast<std::uint8_t>(line[i]));
    for (std::size_t i = line.size(); i < old_size; ++i) put(i, ' ');
  }

  void place_cursor(std::size_t index) {
    const Place p = place(index);
    // Past column 80 of row 24: the wrap is held back and the cursor already stands there.
    if (p.row > Screen::kWindowRows) return;
    screen_.locate(p.row, p.column);
  }

  // Cursor to column 1 of the row after the last of `shown` characters of the echo (the
  // window scrolls on row 24).
  void end_line(std::size_t shown) {
    const int last_row = shown > 0 ? place(shown - 1).row : base_row();
    screen_.locate(last_row, 1);
    screen_.line_end();
  }

 private:
  struct Place {
    int row;
    int column;
  };

  int base_row() const { return row_ - static_cast<int>(screen_.scroll_count() - scrolls_); }

  Place place(std::size_t index) const {
    const std::size_t cell = static_cast<std::size_t>(column_ - 1) + index;
    return {base_row() + static_cast<int>(cell / Screen::kColumns),
            static_cast<int>(cell % Screen::kColumns) + 1};
  }

  Screen& screen_;
  int row_;
  int column_;  // 81 when the prompt ended in column 80
  std::uint64_t scrolls_;
};

// Types one character at `pos`: over the character there in overwrite mode, else inserted.
// False when the line would grow past its limit.
bool type_char(std::string& line, std::size_t& pos, bool insert, char ch) {
  if (!insert && pos < line.size()) {
    line[pos++] = ch;
    return true;
  }
  if (line.size() >= kMaxLineLength) return false;
  line.insert(pos++, 1, ch);
  return true;
}

// Writing to the screen model and, as a stream, to the device.
struct Output {
  Screen& screen;
  ConsoleDevice& device;

  void write(std::string_view text) {
    if (text.empty()) return;
    screen.write(text);
    device.text(text);
  }
  void line_end() {
    screen.line_end();
    device.line_end();
  }
  void write_line(std::string_view text) {
    write(text);
    line_end();
  }
};

void redo_from_start(Output out, ConversionError error) {
  // The row under the rejected line stays empty.
  out.line_end();
  if (error == ConversionError::kOverflow) out.write_line("Overflow");
  if (error == ConversionError::kTypeMismatch) out.write_line("Type mismatch");
  out.write_line("Redo from start");
}

// Ctrl-C at a line input: the messages and the key wait before the run ends.
void break_run(Output out, LineEcho& echo, std::string_view line) {
  out.device.discard_typeahead();
  constexpr std::string_view kBreak = "*Break*";
  // Right after the typed text, continuing its echo.
  for (std::size_t i = 0; i < kBreak.size(); ++i)
    echo.put(line.size() + i, static_cast<std::uint8_t>(kBreak[i]));
  echo.end_line(line.size() + kBreak.size());
  out.device.typed_line(line, /*entered=*/false);
  out.device.text(kBreak);
  out.device.line_end();

  out.write("Hit any key to return to system");
  out.device.show(out.screen);
  std::this_thread::sleep_for(kBreakPause);
  out.device.discard_typeahead();
  out.device.show(out.screen);
  out.device.read_key();  // any key ends the wait, and so do the end of input and a SIGTERM
  out.line_end();
  out.device.show(out.screen);
}

}  // namespace

Console::Console(std::unique_ptr<ConsoleDevice> device) : device_(std::move(device)) {
  // The screen is taken as it is found: the first output goes where the shell left the cursor.
  const ConsoleDevice::Position start = device_->start_position();
  screen_.locate(start.row, start.column);
  screen_.set_cursor_visible(false);
}

void Console::clear() {
  screen_.clear();
  device_->cleared();
}

void Console::set_colours(int foreground, int background) {
  screen_.set_colours(foreground, background);
}

void Console::locate(int row, int column) { screen_.locate(row, column); }

void Console::write(std::string_view text) { Output{screen_, *device_}.write(text); }

void Console::write_line(std::string_view text) { Output{screen_, *device_}.write_line(text); }

void Console::write_words(std::string_view text) {
  Output out{screen_, *device_};
  if (screen_.column() != 1) {
    const auto room = static_cast<std::size_t>(Screen::kColumns + 1 - screen_.column());
    if (text.size() <= room) {
      out.write_line(text);
      return;
    }
    out.line_end();
  }
  for (const std::string& row : break_into_rows(text, Screen::kColumns)) out.write_line(row);
}

void Console::set_status(std::string_view text) {
  screen_.set_status(fit_at_word(text, Screen::kColumns), kStatusAttribute);
  device_->show(screen_);
}

void Console::show_break() {
  LineEcho echo(screen_);
  break_run(Output{screen_, *device_}, echo, "");
}

void Console::show() { device_->show(screen_); }

std::optional<std::string> Console::input_text(std::string_view prompt, bool no_question_mark) {
  for (;;) {
    const std::optional<std::string> line = edit_line(prompt, no_question_mark);
    if (!line) return std::nullopt;
    std::string value;
    const ConversionError error = convert_to_text(*line, &value);
    if (error == ConversionError::kNone) return value;
    redo_from_start(Output{screen_, *device_}, error);
  }
}

std::optional<std::int16_t> Console::input_int16(std::string_view prompt, bool no_question_mark) {
  for (;;) {
    const std::optional<std::string> line = edit_line(prompt, no_question_mark);
    if (!line) return std::nullopt;
    std::int16_t value = 0;
    const ConversionError error = convert_to_int16(*line, &value);
    if (error == ConversionError::kNone) return value;
    redo_from_start(Output{screen_, *device_}, error);
  }
}

std::optional<std::string> Console::edit_line(std::string_view prompt, bool no_question_mark) {
  write(prompt);
  if (!no_question_mark) write("? ");

  LineEcho echo(screen_);
  std::string line;
  std::size_t pos = 0;
  bool insert = false;  // overwrite mode at the start
  screen_.set_cursor_visible(true);
  for (;;) {
    device_->show(screen_);
    const Key key = device_->read_key();
    const std::size_t old_size = line.size();
    switch (key.kind) {
      case Key::Kind::kChar:
        if (!type_char(line, pos, insert, static_cast<char>(key.ch))) device_->beep();
        break;
      case Key::Kind::kTab:
        for (const std::size_t stop = (pos / kTabWidth + 1) * kTabWidth; pos < stop;) {
          if (!type_char(line, pos, insert, ' ')) {
            device_->beep();
            break;
          }
        }
        break;
      case Key::Kind::kBackspace:
        if (pos > 0) line.erase(--pos, 1);
        break;
      case Key::Kind::kDelete:
        if (pos < line.size()) line.erase(pos, 1);
        break;
      case Key::Kind::kLeft:
        if (pos > 0) --pos;
        break;
      case Key::Kind::kRight:
        if (pos < line.size()) ++pos;
        break;
      case Key::Kind::kHome:
        pos = 0;
        break;
      case Key::Kind::kEnd:
        pos = line.size();
        break;
      case Key::Kind::kEscape:
        line.clear();
        pos = 0;
        break;
      case Key::Kind::kInsert:
        insert = !insert;
        break;
      case Key::Kind::kEnter:
        screen_.set_cursor_visible(false);
        echo.end_line(line.size());
        device_->typed_line(line, /*entered=*/true);
        return line;
      case Key::Kind::kBreak:
        screen_.set_cursor_visible(false);
        break_run(Output{screen_, *device_}, echo, line);
        return std::nullopt;
      case Key::Kind::kEndOfInput:
        // A script's output ends with a whole line, the prompt that found no answer.
        if (!device_->interactive()) device_->line_end();
        screen_.set_cursor_visible(false);
        return std::nullopt;
      case Key::Kind::kTerminate:
        screen_.set_cursor_visible(false);
        return std::nullopt;
      case Key::Kind::kOther:
        device_->beep();
        break;
    }
    echo.draw(line, old_size);
    echo.place_cursor(pos);
  }
}

}  // namespace harkopix
