/*
 * Checks code page 437 both ways, from byte to glyph and from typed UTF-8 back to the byte. Tables
 * pin sample glyphs and malformed input, while two loops run through all 256 byte values, the
 * second feeding the output of cp437_utf8() into cp437_from_utf8().
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace harkopix {
namespace {

TEST(Cp437Test, GlyphsOfKnownBytes) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
    char ascii;
  };
  const Case cases[] = {
      {0x00, " ", ' '},      {0x01, "\u263A", '?'}, {0x07, "\u2022", '?'}, {0x0A, "\u25D9", '?'},
      {0x0D, "\u266A", '?'}, {0x1B, "\u2190", '?'}, {0x41, "A", 'A'},      {0x7E, "~", '~'},
      {0x7F, "\u2302", '?'}, {0x80, "\u00C7", '?'}, {0x9B, "\u00A2", '?'}, {0xB3, "\u2502", '?'},
      {0xC4, "\u2500", '?'}, {0xDB, "\u2588", '?'}, {0xE1, "\u00DF", '?'}, {0xFE, "\u25A0", '?'},
      {0xFF, "\u00A0", ' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437_utf8(c.byte), c.utf8) << int(c.byte);
    EXPECT_EQ(cp437_ascii(c.byte), c.ascii) << int(c.byte);
  }
}

TEST(Cp437Test, NoByteIsShownAsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    for (const GlyphSet& g : {GlyphSet(true), GlyphSet(false)}) {
      const std::string_view glyph = g.glyph(static_cast<std::uint8_t>(b));
      ASSERT_FALSE(glyph.empty()) << b;
      for (char c : glyph) {
        // Plain char may be signed: a UTF-8 byte such as 0xE2 would then be negative and fail the
        // test against 0x20.
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "byte " << b << " utf8 " << g.utf8();
      }
      // No C1 control either (U+0080..U+009F would be C2 80..C2 9F).
      if (glyph.size() == 2) {
        // The mask keeps the top three bits, so 0x80 to 0x9F match; the no-break space is C2 A0,
        // and 0xA0 & 0xE0 is 0xA0, which passes.
        EXPECT_FALSE(glyph[0] == '\xC2' && (glyph[1] & 0xE0) == 0x80) << b;
      }
    }
  }
}

TEST(Cp437Test, TypedCharactersComeBackAsTheirByte) {
  // Every printable byte's glyph leads back to the byte; the glyphs of control bytes do not.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const Cp437FromUtf8 r = cp437_from_utf8(cp437_utf8(byte));
    EXPECT_EQ(r.length, cp437_utf8(byte).size()) << b;
    // The glyph of 0x00 is a blank, so it comes back as 0x20.
    if (b == 0x00 || b == 0x20) {
      EXPECT_EQ(r.byte, 0x20);
    } else if (b < 0x20 || b == 0x7F) {
      EXPECT_EQ(r.result, Cp437FromUtf8::Result::kNotInCodePage) << b;
    } else {
      EXPECT_EQ(r.result, Cp437FromUtf8::Result::kByte) << b;
      EXPECT_EQ(r.byte, byte) << b;
    }
  }
}

TEST(Cp437Test, Utf8InputEdges) {
  using R = Cp437FromUtf8::Result;
  struct Case {
    std::string bytes;
    R result;
    std::size_t length;
  };
  // An unfinished character has length 0. C3 before '(' counts one byte, leaving the '(' to be
  // read, but the overlong E0 80 80 and the surrogate ED A0 80 count whole.
  const Case cases[] = {
      {"\xe2\x94", R::kIncomplete, 0},  {"\xc3(", R::kInvalid, 1},
      {"\xc0\x80", R::kInvalid, 1},     {"\xe0\x80\x80", R::kInvalid, 3},
      {"\xed\xa0\x80", R::kInvalid, 3}, {"\xf0\x9f\x98\x80", R::kNotInCodePage, 4},
      {"\xce\xb2", R::kByte, 2},  // Greek beta, taken for the sharp s
  };
  for (const Case& c : cases) {
    const Cp437FromUtf8 r = cp437_from_utf8(c.bytes);
    EXPECT_EQ(r.result, c.result) << c.bytes;
    EXPECT_EQ(r.length, c.length) << c.bytes;
  }
}

}  // namespace
}  // namespace harkopix
