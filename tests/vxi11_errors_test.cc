// The VXI-11 error codes as the program names and reads them.
#include "protocol/vxi11_errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace harkopix::vxi11 {
namespace {

// Every code the VXI-11 document defines has a row with words: one without would reach the
// user as a bare number and an I/O error. Only "no error" is no failure; messages and names
// tell the codes apart.
TEST(Vxi11ErrorsTest, EveryDefinedCodeHasItsOwnRow) {
  const long defined[] = {0, 1, 3, 4, 5, 6, 8, 9, 11, 12, 15, 17, 21, 23, 29};
  for (const long number : defined) {
    SCOPED_TRACE(number);
    const ErrorRow* row = error_row(number);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->number, number);
    EXPECT_NE(std::string(error_text(number)), "");
    EXPECT_EQ(row->code == Status::Code::kOk, number == kErrNone);
  }
  std::set<std::string> names;
  std::set<long> numbers;
  for (const ErrorRow& row : kErrorTable) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(numbers.insert(row.number).second) << row.number;
  }
  EXPECT_EQ(std::size(kErrorTable), std::size(defined));
  EXPECT_EQ(error_row(2), nullptr);
  EXPECT_STREQ(error_text(2), "");
}

}  // namespace
}  // namespace harkopix::vxi11
