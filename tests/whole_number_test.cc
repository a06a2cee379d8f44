// A whole number must be all of its text; a failed read leaves the output as it was.
#include "base/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace harkopix {
namespace {

TEST(WholeNumberTest, TakesOnlyTextThatIsOneNumber) {
  struct Case {
    std::string_view text;
    std::optional<int> expected;  // nullopt: rejected
  };
  const Case cases[] = {
      {"0", 0},           {"30", 30},  {"-7", -7},   {"2147483647", 2147483647},
      {"2147483648", {}}, {"", {}},    {"12x", {}},  {" 12", {}},
      {"12 ", {}},        {"+12", {}}, {"0x10", {}}, {"-", {}},
  };
  for (const Case& c : cases) {
    int out = 99;
    const bool ok = parse_whole_number(c.text, &out);
    EXPECT_EQ(ok, c.expected.has_value()) << c.text;
    EXPECT_EQ(out, c.expected.value_or(99)) << c.text;
  }
}

TEST(WholeNumberTest, UnsignedRejectsASignAndKeepsItsRange) {
  std::uint64_t out = 5;
  EXPECT_FALSE(parse_whole_number("-1", &out));
  EXPECT_FALSE(parse_whole_number("18446744073709551616", &out));
  EXPECT_EQ(out, 5u);
  EXPECT_TRUE(parse_whole_number("18446744073709551615", &out));
  EXPECT_EQ(out, UINT64_MAX);
}

}  // namespace
}  // namespace harkopix
