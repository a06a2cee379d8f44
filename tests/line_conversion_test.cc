/*
 * Checks how a typed line becomes a 16-bit integer or a text, and the rounding of halves to the
 * even neighbour. The two conversion tests run tables of lines through the converters and compare
 * the error and the output, which holds a marker beforehand so that a failure can be seen to leave
 * it alone. The rounding test calls its function directly.
 */
#include "console/line_input/line_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace harkopix {
namespace {

using Error = ConversionError;

// The range is checked after rounding: 32767.5 goes to the even 32768 and overflows, while
// -32768.5 goes to -32768 and fits. Blanks inside a number drop out, so "1 2" is 12, and &HFFFF is
// taken as a bit pattern, giving -1. With a % suffix, a fraction or a value out of range is a type
// mismatch instead.
TEST(LineConversionTest, Int16) {
  struct Case {
    const char* line;
    Error error;
    std::int16_t value = 0;
  } const cases[] = {
      {"", Error::kNone, 0},
      {"   ", Error::kNone, 0},
      {" 7 ", Error::kNone, 7},
      {"1E3", Error::kNone, 1000},
      {"30.5", Error::kNone, 30},
      {"31.5", Error::kNone, 32},
      {"3.5", Error::kNone, 4},
      {"-2.5", Error::kNone, -2},
      {"-3.5", Error::kNone, -4},
      {"2.4999", Error::kNone, 2},
      {"1 2", Error::kNone, 12},
      {"-", Error::kNone, 0},
      {".", Error::kNone, 0},
      {"32767", Error::kNone, 32767},
      {"32767.49", Error::kNone, 32767},
      {"-32768", Error::kNone, -32768},
      {"-32768.5", Error::kNone, -32768},  // halves go to the even neighbour
      {"&HFFFF", Error::kNone, -1},
      {"12%", Error::kNone, 12},
      {"12#  ", Error::kNone, 12},
      {"32767.5", Error::kOverflow},
      {"-32768.51", Error::kOverflow},
      {"32768", Error::kOverflow},
      {"1E5", Error::kOverflow},
      {"1E400", Error::kOverflow},
      {"&H10000", Error::kOverflow},
      {"2.5%", Error::kTypeMismatch},
      {"40000%", Error::kTypeMismatch},
      {"12abc", Error::kRedo},
      {"x", Error::kRedo},
      {"1,2", Error::kRedo},
      {"12% x", Error::kRedo},
      {"1-", Error::kRedo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line '") + c.line + "'");
    // No case expects 4321, so a stray write on failure would show.
    std::int16_t out = 4321;
    EXPECT_EQ(convert_to_int16(c.line, &out), c.error);
    EXPECT_EQ(out, c.error == Error::kNone ? c.value : 4321);  // untouched on failure
  }
}

// Without quotes, blanks at both ends go and a comma is refused. Inside quotes both are kept, and
// the end of the line can stand in for the closing quote. After a closing quote only blanks may
// follow; a doubled quote does not stand for one quote character, so "abc"" is refused.
TEST(LineConversionTest, Text) {
  struct Case {
    const char* line;
    Error error;
    const char* value = "";
  } const cases[] = {
      {"", Error::kNone, ""},
      {"    ", Error::kNone, ""},
      {"  C:\\IMG  ", Error::kNone, "C:\\IMG"},
      {"Hello  World", Error::kNone, "Hello  World"},
      {"ab\"c", Error::kNone, "ab\"c"},  // a quote inside the field is a character
      {"\"a, b \"", Error::kNone, "a, b "},
      {"  \"  x  \"   ", Error::kNone, "  x  "},
      {"\"open", Error::kNone, "open"},
      {"\"  open  ", Error::kNone, "  open  "},
      {"\"\"", Error::kNone, ""},
      {"a,b", Error::kRedo},
      {",", Error::kRedo},
      {"ab  ,", Error::kRedo},
      {"\"abc\"x", Error::kRedo},
      {"\"abc\" ,d", Error::kRedo},
      {"\"abc\"\"", Error::kRedo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line '") + c.line + "'");
    std::string out = "untouched";
    EXPECT_EQ(convert_to_text(c.line, &out), c.error);
    EXPECT_EQ(out, c.error == Error::kNone ? c.value : "untouched");
  }
}

// Several values defeat the shortcut of adding 0.5 and cutting: 0.49999999999999994 + 0.5 rounds
// to 1.0 in a double, yet the answer is 0. 4503599627370495.5 lies just below 2^52, where doubles
// still have halves, and goes up to the even neighbour.
TEST(LineConversionTest, RoundHalfEven) {
  const struct {
    double value, rounded;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.5000000000000004, 3},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {4503599627370495.5, 4503599627370496},
      {1e300, 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // -0.0 equals 0 here, so the sign of a zero result is not checked.
    EXPECT_EQ(round_half_even(c.value), c.rounded);
  }
  EXPECT_TRUE(std::isinf(round_half_even(INFINITY)));
}

}  // namespace
}  // namespace harkopix
