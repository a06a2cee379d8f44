// The automatic name of a hardcopy: the model made safe for a file name, the local time.
#include "workflow/hardcopy_name.h"

#include <gtest/gtest.h>

namespace harkopix::workflow {
namespace {

TEST(HardcopyNameTest, ModelMadeSafeAndTimeStamped) {
  const struct {
    std::string model;
    const char* safe;
  } cases[] = {
      {"11801B", "11801B"},
      {"CSA803A", "CSA803A"},
      {"11801B+opt.1_x-y", "11801B+opt.1_x-y"},
      {"a/b", "a_b"},
      {"../up", "_._up"},
      {".hidden", "_hidden"},
      {"two words", "two_words"},
      {"tab\tnl\n", "tab_nl_"},
      {std::string("nul\0x", 5), "nul_x"},
      {"\xC3\x84", "__"},
      {"*?:\\", "____"},
      {"", "scope"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_safe_model(c.model), c.safe) << c.model;

  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(automatic_hardcopy_name("11801B", t), "11801B-20260102-030405.tif");
  t.tm_year = 99;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 60;  // a leap second
  EXPECT_EQ(automatic_hardcopy_name("a/b", t), "a_b-19991231-235960.tif");
}

}  // namespace
}  // namespace harkopix::workflow
