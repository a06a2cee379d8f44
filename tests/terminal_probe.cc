// A small program for the terminal test: it runs the terminal device on the Screen model in a
// real terminal (tmux), names every key it reads on the screen, and draws a coloured test
// screen on 'c'. Ctrl-C ends it with code 0, SIGTERM or SIGHUP with code 3, 'q' with code 0,
// 'e' through std::exit(4) (the device is never destroyed) and 't' through std::terminate.
// 'b' turns Ctrl-C into SIGINT as a transfer does and, reading no key meanwhile, waits up to
// 10 s for the break, says whether it came ("got sigint") and turns the mode off again.
// With a file name argument it writes its process id there first.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "base/stop_request.h"
#include "console/screen.h"
#include "console/terminal_device.h"

namespace {

using harkopix::Key;
using harkopix::Screen;

std::string key_name(const Key& k) {
  switch (k.kind) {
    case Key::Kind::kChar:
      return "char " + std::to_string(k.ch);
    case Key::Kind::kEnter:
      return "enter";
    case Key::Kind::kBackspace:
      return "backspace";
    case Key::Kind::kDelete:
      return "delete";
    case Key::Kind::kLeft:
      return "left";
    case Key::Kind::kRight:
      return "right";
    case Key::Kind::kHome:
      return "home";
    case Key::Kind::kEnd:
      return "end";
    case Key::Kind::kEscape:
      return "escape";
    case Key::Kind::kInsert:
      return "insert";
    case Key::Kind::kTab:
      return "tab";
    case Key::Kind::kBreak:
      return "break";
    case Key::Kind::kEndOfInput:
      return "end of input";
    case Key::Kind::kTerminate:
      return "terminate";
    case Key::Kind::kOther:
      return "other";
  }
  return "?";
}

// As in a transfer: the keys wait, a break is only looked for.
bool wait_for_break(harkopix::TerminalDevice& device, Screen& screen) {
  device.set_break_signal(true);
  screen.write("break signal on");
  screen.line_end();
  device.show(screen);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!harkopix::break_pending() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool got = harkopix::take_break();
  device.set_break_signal(false);
  return got;
}

void draw_test_screen(Screen& s) {
  s.set_colours(2, 1);
  s.clear();
  s.write("HELLO");
  s.set_colours(14, 4);
  s.write(" BRIGHT");
  s.set_colours(7, 1);
  s.line_end();
  s.write("controls:");
  for (std::uint8_t b : {0x1B, 0x07, 0x00, 0x0D, 0xB3}) s.put(b);
  s.write(":end");
  s.line_end();
  s.set_status("status row", Screen::attribute(0, 7));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (FILE* f = std::fopen(argv[1], "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  std::unique_ptr<harkopix::TerminalDevice> device;
  if (harkopix::Status s = harkopix::TerminalDevice::open(&device); !s) {
    std::fprintf(stderr, "terminal_probe: %s\n", s.message().c_str());
    return 2;
  }
  Screen screen;
  const auto start = device->start_position();
  screen.locate(start.row, start.column);
  screen.write("probe ready at " + std::to_string(start.row) + "," + std::to_string(start.column));
  screen.line_end();
  screen.set_cursor_visible(true);
  device->show(screen);
  for (;;) {
    const Key k = device->read_key();
    if (k.kind == Key::Kind::kTerminate) return 3;
    if (k.kind == Key::Kind::kChar && k.ch == 'q') return 0;
    if (k.kind == Key::Kind::kChar && k.ch == 'e') std::exit(4);
    if (k.kind == Key::Kind::kChar && k.ch == 't') std::terminate();
    if (k.kind == Key::Kind::kChar && k.ch == 'b') {
      screen.write(wait_for_break(*device, screen) ? "got sigint" : "no sigint in 10 s");
      screen.line_end();
      screen.write("break signal off");
      screen.line_end();
    } else if (k.kind == Key::Kind::kChar && k.ch == 'c') {
      draw_test_screen(screen);
    } else {
      screen.write("key: " + key_name(k));
      screen.line_end();
    }
    device->show(screen);
    if (k.kind == Key::Kind::kBreak) return 0;
  }
}
