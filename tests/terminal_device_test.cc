// The terminal device against a pseudo-terminal: a child process runs the device on the pty's
// slave side as its standard input and output, and the test plays the terminal on the master
// side, answering (or not) the cursor position request and typing keys.
#include "console/terminal_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace harkopix {
namespace {

class PtyTerminal {
 public:
  PtyTerminal(int rows, int columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    slave_name_ = ptsname(master_);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    // Held open so that the master does not read as hung up before the child opened its side.
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    ioctl(slave_, TIOCSWINSZ, &ws);
    tcgetattr(slave_, &start_mode_);
  }
  ~PtyTerminal() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  // Runs `body` in a child whose standard input and output are the pty; its return value
  // becomes the exit code.
  template <typename Body>
  void run(Body body) {
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      setsid();
      const int slave = open(slave_name_.c_str(), O_RDWR);
      dup2(slave, STDIN_FILENO);
      dup2(slave, STDOUT_FILENO);
      close(slave);
      close(slave_);
      close(master_);
      setenv("TERM", "xterm-256color", 1);
      _exit(body());
    }
  }

  // Reads what the child wrote until `text` shows up, in the raw bytes or in the text that
  // they draw, or 5 s passed.
  bool wait_for(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (output_.find(text) == std::string::npos &&
           drawn_text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      struct pollfd p {
        master_, POLLIN, 0
      };
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int exit_code() {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  // The slave's mode now, compared with the one it had before the child ran.
  bool mode_restored() {
    struct termios now {};
    tcgetattr(slave_, &now);
    return now.c_iflag == start_mode_.c_iflag && now.c_oflag == start_mode_.c_oflag &&
           now.c_lflag == start_mode_.c_lflag && now.c_cflag == start_mode_.c_cflag;
  }
  // The terminal window takes a new size: the child gets SIGWINCH.
  void resize(int rows, int columns) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  const std::string& output() const { return output_; }
  // The output without control sequences and control bytes.
  std::string drawn_text() const {
    std::string s;
    for (std::size_t i = 0; i < output_.size(); ++i) {
      const char c = output_[i];
      if (c == '\x1b' && i + 1 < output_.size()) {
        const char intro = output_[++i];
        if (intro == '[') {
          while (i + 1 < output_.size() && !(output_[i + 1] >= 0x40 && output_[i + 1] <= 0x7E)) ++i;
          ++i;
        } else if (intro == '(') {
          ++i;
        }
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        s += c;
      }
    }
    return s;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  pid_t child_ = -1;
  std::string output_;
  struct termios start_mode_ {};
};

// The child: writes where it starts, then the keys it reads as letters until a break.
int echo_keys() {
  std::unique_ptr<TerminalDevice> device;
  if (!TerminalDevice::open(&device)) return 90;
  Screen screen;
  const auto start = device->start_position();
  screen.locate(start.row, start.column);
  screen.write("start:" + std::to_string(start.row) + "," + std::to_string(start.column) + ";");
  device->show(screen);
  for (;;) {
    const Key k = device->read_key();
    if (k.kind == Key::Kind::kBreak) return 0;
    if (k.kind == Key::Kind::kTerminate) return 3;
    screen.write(k.kind == Key::Kind::kChar ? std::string(1, static_cast<char>(k.ch))
                                            : "<" + std::to_string(static_cast<int>(k.kind)) + ">");
    device->show(screen);
  }
}

TEST(TerminalDeviceTest, WithoutAnAnswerTheCursorIsTakenAtTheBottomLine) {
  PtyTerminal t(30, 90);
  t.run(echo_keys);
  ASSERT_TRUE(t.wait_for("\x1b[6n"));  // the request, left unanswered
  ASSERT_TRUE(t.wait_for("start:24,1;"));
  // The bottom line (30) is scrolled up to row 24 first.
  EXPECT_NE(t.output().find("\x1b[30;1H\n\n\n\n\n\n"), std::string::npos);
  t.type("x\x1b");  // Esc alone, decided after the short wait
  ASSERT_TRUE(t.wait_for("x<8>"));
  t.type("\x03");
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_TRUE(t.mode_restored());
}

TEST(TerminalDeviceTest, KeysTypedBeforeTheAnswerAreKept) {
  PtyTerminal t(25, 80);
  t.run(echo_keys);
  ASSERT_TRUE(t.wait_for("\x1b[6n"));
  t.type("ab\x1b[5;3Rc");
  ASSERT_TRUE(t.wait_for("start:5,3;abc"));
  EXPECT_EQ(t.output().find('\n'), std::string::npos);  // nothing scrolled
  t.type("\x1b[D");
  ASSERT_TRUE(t.wait_for("<4>"));
  t.type("\x03");
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_TRUE(t.mode_restored());
}

// An 80x24 terminal is asked to grow to 80x25 first; one that does (xterm, VTE) shows the
// screen without any notice, one that does not gets the notice after a moment, until it is
// resized.
TEST(TerminalDeviceTest, ASmallTerminalIsAskedToGrowBeforeTheNotice) {
  for (const bool grows : {true, false}) {
    SCOPED_TRACE(grows ? "it grows" : "it does not");
    PtyTerminal t(24, 80);
    t.run(echo_keys);
    ASSERT_TRUE(t.wait_for("\x1b[6n"));
    t.type("\x1b[1;1R");
    ASSERT_TRUE(t.wait_for("\x1b[8;25;80t"));
    if (grows) {
      t.resize(25, 80);
      ASSERT_TRUE(t.wait_for("start:1,1;"));
      EXPECT_EQ(t.drawn_text().find("The terminal is"), std::string::npos);
    } else {
      ASSERT_TRUE(t.wait_for("The terminal is 80x24;"));
      EXPECT_EQ(t.drawn_text().find("start:"), std::string::npos);
      t.resize(25, 80);
      ASSERT_TRUE(t.wait_for("start:1,1;"));
    }
    t.type("\x03");
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_TRUE(t.mode_restored());
  }
}

}  // namespace
}  // namespace harkopix
