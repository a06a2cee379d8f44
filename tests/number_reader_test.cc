/*
 * Feeds typed text to read_number and checks the value, whether digits were seen, where reading
 * stopped and what failed. Most tests are tables of rows run through expect_reading; the
 * digit-limit test compares with strtod instead. The last test reads replies through choice, which
 * appends text to each reply and so depends on the stopping rules that the earlier tables fix. No
 * state passes between rows or tests.
 */
#include "console/line_input/number_reader.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <optional>
#include <string>

#include "console/line_input/line_conversion.h"

namespace harkopix {
namespace {

using Failure = NumberReading::Failure;

struct ReadCase {
  const char* text;
  // Still checked on a type mismatch: "32768%" fails but reads as 32768. On overflow the 0 in a
  // row is only a filler.
  double value;
  // Tells a typed zero from no number: "-" and ".E5" both give 0 without digits.
  bool has_digits;
  // Index of the first character not taken. Blanks before or inside the number count, trailing
  // ones do not: "  7  " ends at 3.
  std::size_t end;
  Failure failure = Failure::kNone;
};

void expect_reading(const ReadCase& c) {
  SCOPED_TRACE(std::string("text '") + c.text + "'");
  const NumberReading r = read_number(c.text);
  EXPECT_EQ(r.failure, c.failure);
  if (c.failure != Failure::kOverflow) {
    // Compared exactly, so "1.2.3" must give the same double as the literal 1.2.
    EXPECT_EQ(r.value, c.value);
  }
  EXPECT_EQ(r.has_digits, c.has_digits);
  EXPECT_EQ(r.end, c.end);
}

TEST(NumberReaderTest, DecimalNumbers) {
  const ReadCase cases[] = {
      {"", 0, false, 0},          {"   ", 0, false, 0},
      {"abc", 0, false, 0},       {"-", 0, false, 1},
      {"+x", 0, false, 1},        {".", 0, false, 1},
      {"12", 12, true, 2},        {"  7  ", 7, true, 3},
      {"1 2", 12, true, 3},  // blanks are ignored inside the number too
      {"- 1 . 5", -1.5, true, 7}, {"+2", 2, true, 2},
      {"-3.25", -3.25, true, 5},  {".5", 0.5, true, 2},
      {"5.", 5, true, 2},         {"1.2.3", 1.2, true, 3},  // a second point ends the number
      {"1-2", 1, true, 1},                                  // a sign not after E or D ends it too
      {"2x", 2, true, 1},         {"007", 7, true, 3},
      {"1E3", 1000, true, 3},     {"1e3", 1000, true, 3},
      {"1D3", 1000, true, 3},     {"1d-2", 0.01, true, 4},
      {"1E+2", 100, true, 4},     {"1 E 2", 100, true, 5},
      {"2E", 2, true, 2},  // no exponent digits: exponent 0
      {"2E+", 2, true, 3},        {"2Ex", 2, true, 2},
      {".E5", 0, false, 3},    // the exponent is read, but there are no digits
      {"E5", 0, false, 0},     // an exponent needs a number before it
      {"1E-400", 0, true, 6},  // below the double range is 0, not an error
  };
  for (const ReadCase& c : cases) expect_reading(c);
}

// The count starts at the first nonzero digit and runs on across the point. Digits past the 18th
// keep their place but count as 0: in the 23-digit row the last five, 91234, become 00000.
TEST(NumberReaderTest, EighteenSignificantDigitsCountTheRestAreZeros) {
  struct Case {
    const char* text;
    const char* same_as;  // what strtod reads for the digits that count
  } const cases[] = {
      {"123456789012345678", "123456789012345678"},
      {"1234567890123456789", "1234567890123456780"},
      {"9999999999999999999", "9999999999999999990"},
      {"12345678901234567891234", "12345678901234567800000"},
      {"0.1234567890123456789", "0.123456789012345678"},
      {"123456789.0123456789", "123456789.012345678"},
      {"0.0000000000000000000012345678901234567891", "1.23456789012345678E-21"},
      {"0000000000000000000000001", "1"},  // leading zeros are not significant
      {"0.1", "0.1"},
      {"1.7976931348623157E308", "1.7976931348623157E308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NumberReading r = read_number(c.text);
    EXPECT_EQ(r.failure, Failure::kNone);
    EXPECT_EQ(r.value, std::strtod(c.same_as, nullptr));
  }
  EXPECT_EQ(read_number("1.7976931348623157E308").value, DBL_MAX);
}

// The sign does not matter to overflow, and an 18-digit exponent is taken whole. Hexadecimal
// overflows past 32 bits: &H100000000 needs 33.
TEST(NumberReaderTest, MagnitudeBeyondDoubleRangeIsOverflow) {
  const ReadCase cases[] = {
      {"1.8E308", 0, true, 7, Failure::kOverflow},
      {"-1.8E308", 0, true, 8, Failure::kOverflow},
      {"1E999999999999999999", 0, true, 20, Failure::kOverflow},
      {"1E-999999999999999999", 0, true, 21},
      {"&H100000000", 0, true, 11, Failure::kOverflow},
  };
  for (const ReadCase& c : cases) expect_reading(c);
}

// &H8000 fits in 16 bits and becomes 32768 - 65536 = -32768, while &H10000 needs 17 and stays
// 65536. Without a letter after & the digits are octal: &177777 is 65535, hence -1.
TEST(NumberReaderTest, HexadecimalAndOctal) {
  const ReadCase cases[] = {
      {"&H10", 16, true, 4},        {"&h1f", 31, true, 4},
      {"& H 1 0", 16, true, 7},     {"&H7FFF", 32767, true, 6},
      {"&H8000", -32768, true, 6},  // 16 bits are taken as signed
      {"&HFFFF", -1, true, 6},      {"&H10000", 65536, true, 7},
      {"&HFFFFFFFF", -1, true, 10},  // and so are 32 bits
      {"&H-2", -2, true, 4},        {"&HG", 0, false, 2},
      {"&O17", 15, true, 4},        {"&o7", 7, true, 3},
      {"&17", 15, true, 3},         {"&18", 1, true, 2},  // 8 is no octal digit
      {"&177777", -1, true, 7},     {"&", 0, false, 1},
      {"-&H2", 0, false, 1},  // a sign goes after the prefix
      {"&H2-99", 2, true, 3},
  };
  for (const ReadCase& c : cases) expect_reading(c);
}

// The % mark takes -32768 to 32767 and refuses a point or exponent even in a whole number, as in
// 2.0% and 2E0%; & takes the signed 32-bit range. A mark that does not fit is still consumed.
// Hexadecimal is made signed first, so &HFFFF% passes as -1.
TEST(NumberReaderTest, TypeMarks) {
  const ReadCase cases[] = {
      {"2%", 2, true, 2},
      {"12 %", 12, true, 4},
      {"32767%", 32767, true, 6},
      {"-32768%", -32768, true, 7},
      {"32768%", 32768, true, 6, Failure::kTypeMismatch},
      {"-32769%", -32769, true, 7, Failure::kTypeMismatch},
      {"2.5%", 2.5, true, 4, Failure::kTypeMismatch},
      {"2.0%", 2, true, 4, Failure::kTypeMismatch},
      {"2E0%", 2, true, 4, Failure::kTypeMismatch},
      {"2147483647&", 2147483647, true, 11},
      {"-2147483648&", -2147483648.0, true, 12},
      {"2147483648&", 2147483648.0, true, 11, Failure::kTypeMismatch},
      {"1.5&", 1.5, true, 4, Failure::kTypeMismatch},
      {"1.5#", 1.5, true, 4},
      {"1.5!", 1.5, true, 4},
      {"1E300#", 1E300, true, 6},
      {"2%x", 2, true, 2},
      {"&HFFFF%", -1, true, 7},
      {"&H10000%", 65536, true, 8, Failure::kTypeMismatch},
      {"&H10000&", 65536, true, 8},
      {"&H1.5", 1, true, 3},
      {"%", 0, false, 0},  // no number, so no mark either
      {"-%", 0, false, 1},
  };
  for (const ReadCase& c : cases) expect_reading(c);
}

// The bounded choice prompt reads the reply with "-99" appended, rounds it and takes 1 to the
// maximum; a failure of the reader asks again.
std::optional<int> choice(const std::string& reply, int maximum) {
  // The added minus sign ends a plain number, so "2" still reads as 2. An empty reply becomes -99
  // and "2e" becomes 2e-99, which rounds to 0; both fall below 1.
  const NumberReading r = read_number(reply + "-99");
  if (r.failure != Failure::kNone) return std::nullopt;
  // Halves go to the even neighbour: with a maximum of 2, "2.5" is accepted as 2 and "0.5" is
  // refused as 0.
  const double value = round_half_even(r.value);
  // Tested as a double, so that the conversion to int meets only values from 1 to the maximum.
  if (value < 1 || value > maximum) return std::nullopt;
  return static_cast<int>(value);
}

TEST(NumberReaderTest, BoundedChoiceReplies) {
  struct Case {
    const char* reply;
    std::optional<int> result;
  } const cases[] = {
      {"1", 1},    {"2", 2},    {" 2", 2},   {"+2", 2},  {"2x", 2},    {"1.4", 1},  {"1.5", 2},
      {"2.5", 2},  {"&H2", 2},  {"2%", 2},   {"", {}},   {"0", {}},    {"3", {}},   {"-1", {}},
      {"0.5", {}}, {"abc", {}}, {"1 2", {}}, {"2e", {}}, {"2.5%", {}}, {"1E5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("reply '") + c.reply + "'");
    EXPECT_EQ(choice(c.reply, 2), c.result);
  }

  // The raw readings behind four of the refusals above: 12 exceeds the maximum, -99 and 2e-99 fall
  // short of 1, and the % mark fails before the added text matters.
  EXPECT_EQ(read_number("1 2-99").value, 12);
  EXPECT_EQ(read_number("-99").value, -99);
  EXPECT_EQ(read_number("2e-99").value, 2e-99);
  EXPECT_EQ(read_number("2.5%-99").failure, Failure::kTypeMismatch);
}

}  // namespace
}  // namespace harkopix
