/*
 * Drives KeyDecoder with raw terminal bytes and compares the keys that come out, with no terminal
 * and no real waiting. Bytes go in by feed(), keys come out one at a time from next(), and an
 * unfinished sequence stays held until more bytes complete it or expire() ends the wait.
 * decode_all() runs that cycle to its end for whole inputs; where the state between two feeds
 * matters, the tests make the calls one by one.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkopix {
namespace {

using K = Key::Kind;

// Feeds the bytes, then lets the escape wait run out, and gives every key that came.
std::vector<Key> decode_all(KeyDecoder& d, std::string_view bytes) {
  d.feed(bytes);
  std::vector<Key> keys;
  for (;;) {
    // Finished keys are drained before the wait is ended, so expire() touches only bytes that
    // cannot make a key yet. The loop ends once there is neither a key nor a held byte.
    if (auto k = d.next()) {
      keys.push_back(*k);
    } else if (d.holding()) {
      d.expire();
    } else {
      return keys;
    }
  }
}

std::vector<K> kinds(const std::vector<Key>& keys) {
  std::vector<K> out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.push_back(k.kind);
  return out;
}

TEST(KeyDecoderTest, EveryKeyForm) {
  struct Case {
    const char* name;
    std::string bytes;
    K kind;
    // Stays 0 for keys that are not characters, and the test checks that too.
    std::uint8_t ch = 0;
  };
  // Characters are expected as code page 437 bytes: C3 A9 is é and gives 0x82. The euro sign has
  // no place there and gives kOther. A lone C3 is held as the start of a character until expire()
  // turns it into one kOther.
  const Case cases[] = {
      {"letter", "a", K::kChar, 'a'},
      {"blank", " ", K::kChar, ' '},
      {"tilde", "~", K::kChar, '~'},
      {"ctrl-c", "\x03", K::kBreak},
      {"cr", "\r", K::kEnter},
      {"lf", "\n", K::kEnter},
      {"tab", "\t", K::kTab},
      {"del byte", "\x7f", K::kBackspace},
      {"ctrl-h", "\x08", K::kBackspace},
      {"esc alone", "\x1b", K::kEscape},
      {"left csi", "\x1b[D", K::kLeft},
      {"right csi", "\x1b[C", K::kRight},
      {"left ss3", "\x1bOD", K::kLeft},
      {"right ss3", "\x1bOC", K::kRight},
      {"home csi", "\x1b[H", K::kHome},
      {"end csi", "\x1b[F", K::kEnd},
      {"home ss3", "\x1bOH", K::kHome},
      {"end ss3", "\x1bOF", K::kEnd},
      {"home vt", "\x1b[1~", K::kHome},
      {"end vt", "\x1b[4~", K::kEnd},
      {"home rxvt", "\x1b[7~", K::kHome},
      {"end rxvt", "\x1b[8~", K::kEnd},
      {"insert", "\x1b[2~", K::kInsert},
      {"delete", "\x1b[3~", K::kDelete},
      {"keypad enter", "\x1bOM", K::kEnter},
      {"up arrow", "\x1b[A", K::kOther},
      {"f5", "\x1b[15~", K::kOther},
      {"ctrl-left", "\x1b[1;5D", K::kOther},
      {"f1 ss3", "\x1bOP", K::kOther},
      {"ctrl-a", "\x01", K::kOther},
      {"e acute", "\xc3\xa9", K::kChar, 0x82},
      {"box vertical", "\xe2\x94\x82", K::kChar, 0xB3},
      {"sharp s", "\xc3\x9f", K::kChar, 0xE1},
      {"euro sign", "\xe2\x82\xac", K::kOther},
      {"arrow glyph of esc", "\xe2\x86\x90", K::kOther},
      {"broken utf-8", "\xc3", K::kOther},
      {"stray continuation", "\x80", K::kOther},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    const std::vector<Key> keys = decode_all(d, c.bytes);
    // Exactly one key: an unknown sequence such as ESC [ 1 ; 5 D must be swallowed whole, not leak
    // its tail as typed characters.
    ASSERT_EQ(keys.size(), 1u) << c.name;
    EXPECT_EQ(keys[0].kind, c.kind) << c.name;
    EXPECT_EQ(keys[0].ch, c.ch) << c.name;
  }
}

// The three bytes of ESC [ D arrive in three feeds and still make one Left, because expire() is
// not called between them. The second half has the same first byte, but the wait ends and it
// becomes the Esc key.
TEST(KeyDecoderTest, EscapeWaitsForMoreBytesBeforeItCounts) {
  KeyDecoder d;
  d.feed("\x1b");
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.holding());
  d.feed("[");
  EXPECT_FALSE(d.next());
  d.feed("D");
  const auto k = d.next();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->kind, K::kLeft);
  EXPECT_FALSE(d.holding());

  d.feed("\x1b");
  EXPECT_FALSE(d.next());
  d.expire();
  const auto esc = d.next();
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->kind, K::kEscape);
}

TEST(KeyDecoderTest, SequencesRunTogetherInOneRead) {
  KeyDecoder d;
  // Sixteen bytes give eight keys. Of the two ESC in a row, the first is the Esc key and the
  // second opens ESC O C, which is Right; CR LF is one Enter.
  EXPECT_EQ(kinds(decode_all(d, "ab\x1b[D\x1b[3~\x1b\x1bOC\r\n\x03")),
            (std::vector<K>{K::kChar, K::kChar, K::kLeft, K::kDelete, K::kEscape, K::kRight,
                            K::kEnter, K::kBreak}));
  // Esc followed by a plain byte is the Esc key and then that key.
  EXPECT_EQ(kinds(decode_all(d, "\x1bx")), (std::vector<K>{K::kEscape, K::kChar}));
  // Only the LF of a CR LF pair is dropped; two CRs are two Enters.
  EXPECT_EQ(kinds(decode_all(d, "\r\r\n\n")), (std::vector<K>{K::kEnter, K::kEnter, K::kEnter}));
}

TEST(KeyDecoderTest, TerminalsOwnKeyStringsAreTaken) {
  // Strings given to the constructor add to the built-in ones: ESC [ 2 ~ is not in this list and
  // still gives Insert.
  KeyDecoder d({{"\x1b[99z", K::kInsert}, {"\x1bOw", K::kEnd}});
  EXPECT_EQ(kinds(decode_all(d, "\x1b[99z\x1bOw\x1b[2~")),
            (std::vector<K>{K::kInsert, K::kEnd, K::kInsert}));
}

TEST(KeyDecoderTest, CursorReportIsTakenOutOfTheKeys) {
  KeyDecoder d;
  EXPECT_EQ(kinds(decode_all(d, "x\x1b[12;34Ry")), (std::vector<K>{K::kChar, K::kChar}));
  // The terminal's answer ESC [ 12 ; 34 R is row, then column. It is kept apart from the keys and
  // handed out once; a second take finds nothing.
  const auto r = d.take_cursor_report();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->row, 12);
  EXPECT_EQ(r->column, 34);
  EXPECT_FALSE(d.take_cursor_report());
  // Not a position: an ordinary unknown sequence.
  EXPECT_EQ(kinds(decode_all(d, "\x1b[5R")), (std::vector<K>{K::kOther}));
  EXPECT_FALSE(d.take_cursor_report());
}

TEST(KeyDecoderTest, ClearDropsHeldBytes) {
  KeyDecoder d;
  d.feed("\x1b[");
  EXPECT_FALSE(d.next());
  d.clear();
  EXPECT_FALSE(d.holding());
  // Had the ESC [ survived clear(), this D would complete it and come out as Left.
  EXPECT_EQ(kinds(decode_all(d, "D")), (std::vector<K>{K::kChar}));
}

}  // namespace
}  // namespace harkopix
