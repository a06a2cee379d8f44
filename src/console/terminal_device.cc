#include "console/terminal_device.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "base/environment.h"
#include "base/stop_request.h"
#include "base/write_all.h"

namespace harkopix {
namespace {

// How long the terminal has to answer the cursor position request at start.
constexpr std::chrono::milliseconds kPositionWait{300};
// How long a terminal asked to grow has to do it before the notice is shown.
constexpr std::chrono::milliseconds kGrowWait{400};

// The device that exit() and std::terminate() must still bring back to the shell.
TerminalDevice* g_active = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

void finish_at_exit() {
  if (g_active != nullptr) g_active->finish();
}

[[noreturn]] void finish_at_terminate() {
  if (g_active != nullptr) g_active->finish();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void arm_exit_paths() {
  static bool armed = false;
  if (armed) return;
  armed = true;
  std::atexit(finish_at_exit);
  g_previous_terminate = std::set_terminate(finish_at_terminate);
}

void terminal_size(int* rows, int* columns) {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    *rows = ws.ws_row;
    *columns = ws.ws_col;
  } else {
    *rows = Screen::kRows;
    *columns = Screen::kColumns;
  }
}

std::string too_small_text(int rows, int columns) {
  return "The terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
         "; HARKOPIX needs at least 80 columns and 25 rows. Enlarge the window (in tmux, "
         "set -g status off gives a pane the status line's row). Ctrl-C ends.";
}

}  // namespace

Status TerminalDevice::open(std::unique_ptr<TerminalDevice>* device) {
  TerminalCaps caps;
  if (Status s = TerminalCaps::load(nullptr, &caps); !s) return s;
  int rows = 0;
  int columns = 0;
  terminal_size(&rows, &columns);
  std::unique_ptr<TerminalDevice> d(
      new TerminalDevice(caps, colour_use_from(process_env), rows, columns));
  if (Status s = d->start(); !s) return s;
  *device = std::move(d);
  return Status::ok();
}

TerminalDevice::TerminalDevice(const TerminalCaps& caps, ColourUse colours, int rows, int columns)
    : decoder_(caps.keys), renderer_(caps, GlyphSet::from_locale(), rows, columns, colours) {}

Status TerminalDevice::start() {
  if (Status s = TerminalModeGuard::enter(STDIN_FILENO, renderer_.reset(), &mode_); !s) return s;
  signals_ = std::make_unique<ConsoleSignals>(/*terminal=*/true);
  g_active = this;
  arm_exit_paths();
  send(renderer_.keypad_on());
  locate_start();
  // Without the pipe, standard error reaches the screen as it did before: no reason to stop.
  [[maybe_unused]] const Status captured = StderrCapture::start(STDERR_FILENO, &stderr_);
  return Status::ok();
}

TerminalDevice::~TerminalDevice() { finish(); }

void TerminalDevice::finish() {
  if (finished_) return;
  finished_ = true;
  if (!mode_) return;  // never started
  std::string bytes;
  if (screen_ && !notice_shown_) {
    bytes = renderer_.finish(*screen_);
  } else if (notice_shown_) {
    bytes = renderer_.finish_notice();
  } else {
    bytes = renderer_.reset();
  }
  bytes += renderer_.keypad_off();
  send(bytes);
  mode_->restore();
  // Below the last screen, on the terminal as the shell has it.
  if (stderr_) stderr_->finish();
  signals_.reset();
  if (g_active == this) g_active = nullptr;
}

void TerminalDevice::send(const std::string& bytes) {
  if (bytes.empty() || broken_) return;
  // A terminal that went away cannot be told anything; the next key read ends the run.
  if (!write_all(STDOUT_FILENO, bytes, "writing to the terminal")) broken_ = true;
}

void TerminalDevice::locate_start() {
  int row = renderer_.rows();  // without an answer: column 1 of the bottom line
  int column = 1;
  const std::string request = renderer_.cursor_position_request();
  if (!request.empty()) {
    send(request);
    const auto deadline = std::chrono::steady_clock::now() + kPositionWait;
    for (;;) {
      if (auto r = decoder_.take_cursor_report()) {
        row = r->row;
        column = r->column;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const auto w = signals_->wait_readable(STDIN_FILENO, static_cast<int>(left.count()));
      if (w == ConsoleSignals::Wait::kSignal) {
        if (signals_->take_resize())
          follow_size();
        else
          break;  // a break or the end: the answer no longer matters
      } else if (w != ConsoleSignals::Wait::kReadable || !read_input()) {
        break;
      }
      while (auto k = decoder_.next()) typed_.push_back(*k);
    }
  }
  std::string bytes = renderer_.begin(row, column, &start_.row, &start_.column);
  send(bytes);
}

bool TerminalDevice::read_input() {
  char buf[256];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

void TerminalDevice::drop_keys_under_notice() {
  // Only what is there already: the read would wait for the next key.
  struct pollfd p {};
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  if (poll(&p, 1, 0) > 0 && !read_input()) broken_ = true;
  std::deque<Key> kept;
  for (const Key& k : typed_)
    if (k.kind == Key::Kind::kBreak) kept.push_back(k);
  while (std::optional<Key> k = decoder_.next())
    if (k->kind == Key::Kind::kBreak) kept.push_back(*k);
  typed_ = std::move(kept);
}

void TerminalDevice::follow_size() {
  int rows = 0;
  int columns = 0;
  terminal_size(&rows, &columns);
  renderer_.set_size(rows, columns);
  draw();
}

void TerminalDevice::draw_anew() {
  send(renderer_.keypad_on());
  notice_shown_ = false;
  renderer_.forget();
  follow_size();
}

bool TerminalDevice::ask_to_grow() {
  grow_asked_ = true;
  const std::string request = renderer_.grow_request();
  if (request.empty()) return false;
  send(request);
  const auto deadline = std::chrono::steady_clock::now() + kGrowWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto w = signals_->wait_readable(STDIN_FILENO, static_cast<int>(left.count()));
    if (w == ConsoleSignals::Wait::kSignal) {
      if (!signals_->take_resize()) return false;  // a break or the end: no more waiting
      int rows = 0;
      int columns = 0;
      terminal_size(&rows, &columns);
      renderer_.set_size(rows, columns);
      if (renderer_.fits()) return true;
    } else if (w != ConsoleSignals::Wait::kReadable || !read_input()) {
      return false;
    }
    // Keys typed meanwhile are kept for the line input.
    while (auto k = decoder_.next()) typed_.push_back(*k);
  }
}

void TerminalDevice::draw() {
  // Too small: first asked to grow, once; a terminal that does not within a moment gets the
  // notice, which names its size each time that changes.
  if (!renderer_.fits() && !grow_asked_ && !notice_shown_) ask_to_grow();
  if (!renderer_.fits()) {
    const std::pair size{renderer_.rows(), renderer_.columns()};
    if (!notice_shown_ || size != notice_size_)
      send(renderer_.notice(too_small_text(size.first, size.second)));
    notice_shown_ = true;
    notice_size_ = size;
    return;
  }
  notice_shown_ = false;
  if (screen_) send(renderer_.render(*screen_));
}

void TerminalDevice::show(const Screen& screen) {
  screen_ = screen;
  if (signals_->take_continued())
    draw_anew();
  else if (signals_->take_resize())
    follow_size();
  else
    draw();
}

Key TerminalDevice::give_break() {
  // The notice leaves the break's messages unseen, and its key wait would need a second key.
  if (notice_shown_ && !break_given_) end_at_once_ = true;
  break_given_ = true;
  return Key{Key::Kind::kBreak};
}

Key TerminalDevice::read_key() {
  for (;;) {
    if (termination_requested() || broken_ || end_at_once_) return Key{Key::Kind::kTerminate};
    if (signals_->take_interrupt()) return give_break();
    if (signals_->take_continued()) draw_anew();
    if (signals_->take_resize()) {
      if (notice_shown_) drop_keys_under_notice();
      follow_size();
    }
    std::optional<Key> k;
    if (!typed_.empty()) {
      k = typed_.front();
      typed_.pop_front();
    } else {
      k = decoder_.next();
    }
    if (k) {
      // While the notice stands the keys have nothing to act on; Ctrl-C still ends the run, and
      // after it any key answers the wait that follows.
      if (k->kind == Key::Kind::kBreak) return give_break();
      if (!notice_shown_ || break_given_) return *k;
      continue;
    }
    const int timeout = decoder_.holding() ? static_cast<int>(KeyDecoder::kEscapeWait.count()) : -1;
    switch (signals_->wait_readable(STDIN_FILENO, timeout)) {
      case ConsoleSignals::Wait::kReadable:
        if (!read_input()) broken_ = true;
        break;
      case ConsoleSignals::Wait::kTimeout:
        decoder_.expire();
        break;
      case ConsoleSignals::Wait::kSignal:
        break;
      case ConsoleSignals::Wait::kError:
        broken_ = true;
        break;
    }
  }
}

void TerminalDevice::set_break_signal(bool on) {
  if (!mode_) return;
  // A refusal keeps Ctrl-C a key, which the next line input takes as the break.
  [[maybe_unused]] const Status s = mode_->set_break_signal(on);
}

void TerminalDevice::beep() { send(renderer_.bell()); }

void TerminalDevice::discard_typeahead() {
  tcflush(STDIN_FILENO, TCIFLUSH);
  decoder_.clear();
  typed_.clear();
}

}  // namespace harkopix
