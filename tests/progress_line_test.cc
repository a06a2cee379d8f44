// The progress line: the bytes it writes to rewrite itself in place, with no escape sequence
// and no control byte of its text, never wider than the terminal; nothing at all when it is
// not enabled.
#include "cli/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace harkopix::cli {
namespace {

std::string drained(int fd) {
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
  return got;
}

TEST(ProgressLineTest, RewritesItselfInPlace) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  {
    ProgressLine line(fds[1], true);  // a pipe: 80 columns
    line.show("Receiving a.tif: 1.0 KiB");
    line.show("Receiving a.tif: 12.0 KiB");
    line.show("short");
    line.clear();
    line.clear();
    line.show("again\x1b[2J\r\n");
    line.end();
    line.end();
    line.show("last");
  }  // the destructor blanks what is shown
  EXPECT_EQ(drained(fds[0]),
            "\rReceiving a.tif: 1.0 KiB"
            "\rReceiving a.tif: 12.0 KiB"
            "\rshort                    "
            "\r     \r"
            "\ragain?[2J??"
            "\n"
            "\rlast"
            "\r    \r");
  {
    ProgressLine off(fds[1], false);
    off.show("anything");
    off.end();
  }
  EXPECT_EQ(drained(fds[0]), "");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ProgressLineTest, CutToTheWidth) {
  std::size_t columns = 0;
  EXPECT_EQ(ProgressLine::line_for("abcdefghij", 0, 6, &columns), "abcde");
  EXPECT_EQ(columns, 5u);
  // A UTF-8 character is one column, and is never cut in half.
  EXPECT_EQ(ProgressLine::line_for("\xC3\x84\xC3\x96\xC3\x9C\xC3\x84", 7, 4, &columns),
            "\xC3\x84\xC3\x96\xC3\x9C    ");
  EXPECT_EQ(columns, 3u);
}

}  // namespace
}  // namespace harkopix::cli
