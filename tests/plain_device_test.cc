/*
 * Feeds bytes to a PlainDevice through one pipe and reads what it prints from another, checking
 * the keys it makes of input and the text it makes of output. The fixture opens both pipes afresh
 * for each test; a test queues input with type(), lets the device read or write, then compares
 * output(), which also empties the pipe for the next check. The last test puts a Console on top
 * and swaps the input pipe for a pseudo-terminal.
 */
#include "console/plain_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"

namespace harkopix {
namespace {

class PlainDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(in_), 0);
    ASSERT_EQ(pipe(out_), 0);
    // The write end stays open while output() reads, so a blocking read would hang once the pipe
    // is empty; non-blocking, it returns -1 and the loop ends.
    fcntl(out_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void end_input() {
    close(in_[1]);
    // TearDown skips negative descriptors, so this one is not closed twice.
    in_[1] = -1;
  }
  std::string output() {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(out_[0], buf, sizeof buf)) > 0;) s.append(buf, n);
    return s;
  }
  // The keys as text: characters as themselves, the rest as <name>.
  static std::string keys_text(PlainDevice& d) {
    // Returns only at a break, the end of input or an unlisted kind, so call end_input() first or
    // the read waits for more.
    std::string s;
    for (;;) {
      const Key k = d.read_key();
      switch (k.kind) {
        case Key::Kind::kChar:
          s += static_cast<char>(k.ch);
          break;
        case Key::Kind::kEnter:
          s += "<enter>";
          break;
        case Key::Kind::kTab:
          s += "<tab>";
          break;
        case Key::Kind::kOther:
          s += "<other>";
          break;
        case Key::Kind::kBreak:
          return s + "<break>";
        case Key::Kind::kEndOfInput:
          return s + "<end>";
        default:
          return s + "<?>";
      }
    }
  }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
};

TEST_F(PlainDeviceTest, LinesOfInputBecomeKeys) {
  PlainDevice d(in_[0], out_[1], GlyphSet(true));
  EXPECT_FALSE(d.interactive());
  type("scope1\r\n\nc:\\img\tx\n\xc3\xa9\xe2\x82\xac\nEXIT");
  end_input();
  // "\r\n" counts as one enter. The two UTF-8 bytes of é become the single code page 437 byte
  // 0x82; € has no place there and gives <other>.
  EXPECT_EQ(keys_text(d),
            "scope1<enter><enter>c:\\img<tab>x<enter>\x82<other><enter>EXIT<enter><end>");
  EXPECT_EQ(d.read_key().kind, Key::Kind::kEndOfInput);
}

TEST_F(PlainDeviceTest, InterruptGivesBreakAtTheNextRead) {
  PlainDevice d(in_[0], out_[1], GlyphSet(true));
  type("ab\n");
  EXPECT_EQ(d.read_key().ch, 'a');
  std::raise(SIGINT);
  // The break overtakes the "b" already queued, which the next read still delivers.
  EXPECT_EQ(d.read_key().kind, Key::Kind::kBreak);
  EXPECT_EQ(d.read_key().ch, 'b');
}

TEST_F(PlainDeviceTest, TextsBecomeLinesWithoutTrailingBlanks) {
  PlainDevice d(in_[0], out_[1], GlyphSet(true));
  Screen s;
  d.text("Enter selection");
  d.text("? ");
  d.show(s);
  EXPECT_EQ(output(), "Enter selection?");  // the blank waits for what follows
  d.text("x   ");
  d.line_end();
  EXPECT_EQ(output(), " x\n");
  d.line_end();
  d.text("menu");
  d.cleared();
  d.cleared();
  d.text("after");
  d.line_end();
  // The first cleared() ends the "menu" line; the second finds no open line and adds nothing.
  EXPECT_EQ(output(), "\nmenu\nafter\n");
}

TEST_F(PlainDeviceTest, ControlBytesAreShownAsGlyphs) {
  {
    PlainDevice d(in_[0], out_[1], GlyphSet(true));
    // The explicit length keeps the NUL, which would otherwise end the string; it prints as a
    // blank.
    d.text(std::string("\x1b[2J\a\x00\xb3", 7));
    d.line_end();
    EXPECT_EQ(output(), "\u2190[2J\u2022 \u2502\n");
  }
  PlainDevice ascii(in_[0], out_[1], GlyphSet(false));
  ascii.text("\x1b[2J\a\xb3");
  ascii.line_end();
  EXPECT_EQ(output(), "?[2J??\n");
}

// The answer typed at a line input shows once: a pipe's input is echoed in the output, a
// terminal's (TERM=dumb: plain mode on a terminal, which echoes what is typed) is not again.
TEST_F(PlainDeviceTest, AnAnswerShowsOnceWhetherTheInputIsAPipeOrATerminal) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
    int master = -1;
    int slave = -1;
    int in = in_[0];
    if (terminal) {
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      in = slave;
      ASSERT_EQ(write(master, "5\n", 2), 2);
    } else {
      type("5\n");
    }
    {
      Console console(std::make_unique<PlainDevice>(in, out_[1], GlyphSet(false)));
      console.write("Enter Scope Address (1-30): ");
      EXPECT_EQ(console.input_int16("", false), std::optional<std::int16_t>(5));
      console.write_line("next");
    }
    // The terminal's own echo goes to the master side, so neither "5" nor its newline reaches this
    // pipe.
    EXPECT_EQ(output(), terminal ? "Enter Scope Address (1-30): ? next\n"
                                 : "Enter Scope Address (1-30): ? 5\nnext\n");
    if (terminal) {
      close(master);
      close(slave);
    }
  }
}

}  // namespace
}  // namespace harkopix
