// The terminal mode guard on a pseudo-terminal: the mode for a transfer's Ctrl-C, and the stop
// and continue of job control, each changing what it says and keeping the typeahead. (The
// signals themselves, from keys typed into a real terminal, are terminal_probe_test.sh's.)
#include "console/terminal_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace harkopix {
namespace {

struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  struct termios mode() const {
    struct termios t {};
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    return t;
  }
  // Reads `fd` until `size` bytes came, or for a short while once they have (or up to 5 s
  // before): more than expected shows too.
  static std::string read_some(int fd, std::size_t size) {
    std::string s;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      if (poll(&p, 1, s.size() >= size ? 100 : 50) <= 0) {
        if (s.size() >= size) break;
        continue;
      }
      char buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
  }
  // Waits until the line discipline has taken what was typed.
  void wait_readable() const {
    struct pollfd p {
      slave, POLLIN, 0
    };
    EXPECT_EQ(poll(&p, 1, 5000), 1);
  }
  int master = -1;
  int slave = -1;
};

bool same_mode(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

constexpr tcflag_t kLocal = ISIG | NOFLSH | ICANON | ECHO | IEXTEN;

TEST(TerminalModeTest, BreakSignalStopAndContinueChangeOnlyWhatTheySay) {
  Pty pty;
  const struct termios start = pty.mode();
  std::unique_ptr<TerminalModeGuard> guard;
  ASSERT_TRUE(TerminalModeGuard::enter(pty.slave, "<reset>", &guard));
  const struct termios raw = pty.mode();
  EXPECT_EQ(raw.c_lflag & kLocal, 0u);
  ASSERT_EQ(write(pty.master, "ab", 2), 2);  // typed ahead, kept through every change below
  pty.wait_readable();

  ASSERT_TRUE(guard->set_break_signal(true));
  const struct termios breaking = pty.mode();
  EXPECT_EQ(breaking.c_lflag & kLocal, ISIG | NOFLSH);
  EXPECT_EQ(breaking.c_cc[VINTR], 0x03);
  EXPECT_EQ(breaking.c_cc[VQUIT], _POSIX_VDISABLE);
  EXPECT_EQ(breaking.c_cc[VSUSP], _POSIX_VDISABLE);
  EXPECT_EQ(breaking.c_iflag, raw.c_iflag);
  EXPECT_EQ(breaking.c_oflag, raw.c_oflag);

  // A stop gives the terminal back as it was found, after the reset bytes; the continue
  // brings back the mode of the moment, the break signal included.
  TerminalModeGuard::leave_for_stop();
  EXPECT_TRUE(same_mode(pty.mode(), start));
  EXPECT_EQ(Pty::read_some(pty.master, 7), "<reset>");
  TerminalModeGuard::back_from_stop();
  EXPECT_TRUE(same_mode(pty.mode(), breaking));

  ASSERT_TRUE(guard->set_break_signal(false));
  EXPECT_TRUE(same_mode(pty.mode(), raw));
  EXPECT_EQ(Pty::read_some(pty.slave, 2), "ab");

  guard->restore();
  EXPECT_TRUE(same_mode(pty.mode(), start));
  // No guard: a stop and a continue leave the terminal alone.
  TerminalModeGuard::back_from_stop();
  TerminalModeGuard::leave_for_stop();
  EXPECT_TRUE(same_mode(pty.mode(), start));
  EXPECT_EQ(Pty::read_some(pty.master, 0), "");
}

}  // namespace
}  // namespace harkopix
