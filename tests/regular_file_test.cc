// Reading a small regular file whole: the limit holds also where the size a file reports is
// wrong, and a failure leaves the text untouched. (Which kinds of file are refused is tested
// with the configuration files that use it, in gpib_config_test.cc.)
#include "base/regular_file.h"

#include <gtest/gtest.h>

#include <string>

namespace harkopix {
namespace {

TEST(RegularFileTest, TheLimitHoldsWhateverSizeTheFileReports) {
  // Files in /proc are regular and report a size of 0; this one holds far more than 64 bytes.
  const std::string proc = "/proc/self/status";
  std::string text = "untouched";
  Status s = read_regular_file(proc, 64, &text);
  EXPECT_EQ(s.code(), Status::Code::kInvalid);
  EXPECT_EQ(s.message(), proc + ": larger than 64 bytes");
  EXPECT_EQ(text, "untouched");

  ASSERT_TRUE(read_regular_file(proc, 64 * 1024UL, &text).is_ok());
  EXPECT_NE(text.find("Name:"), std::string::npos);

  text = "untouched";
  s = read_regular_file("/no/such/dir/gpib.conf", 64, &text);
  EXPECT_EQ(s.code(), Status::Code::kNotFound);
  EXPECT_EQ(s.message(), "/no/such/dir/gpib.conf: cannot be opened: No such file or directory");
  EXPECT_EQ(text, "untouched");
}

}  // namespace
}  // namespace harkopix
