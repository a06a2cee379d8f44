// The NI-488 error codes as the program names and reads them.
#include "gpib/ni488_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace harkopix::gpib {
namespace {

// Every error code that NI and linux-gpib define has a row: one without would reach the user as
// a bare number and "the driver reported an error". Messages tell codes apart by name.
TEST(Ni488CodesTest, EveryErrorCodeHasItsOwnRow) {
  const struct {
    int number;
    const char* name;
  } published[] = {{0, "EDVR"},  {1, "ECIC"},  {2, "ENOL"},  {3, "EADR"},  {4, "EARG"},
                   {5, "ESAC"},  {6, "EABO"},  {7, "ENEB"},  {8, "EDMA"},  {10, "EOIP"},
                   {11, "ECAP"}, {12, "EFSO"}, {14, "EBUS"}, {15, "ESTB"}, {16, "ESRQ"},
                   {20, "ETAB"}, {21, "ELCK"}};
  for (const auto& p : published) {
    SCOPED_TRACE(p.name);
    const IberrRow* row = iberr_row(p.number);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->number, p.number);
    EXPECT_EQ(iberr_name(p.number), p.name);
    EXPECT_NE(row->code, Status::Code::kOk);
    EXPECT_NE(std::string(row->words), "");
  }
  std::set<std::string> names;
  std::set<int> numbers;
  for (const IberrRow& row : iberr_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(numbers.insert(row.number).second) << row.number;
  }
  EXPECT_EQ(iberr_table().size(), std::size(published));
  // NI's own codes beyond these are shown by number.
  EXPECT_EQ(iberr_row(22), nullptr);
  EXPECT_EQ(iberr_name(22), "22");
  EXPECT_EQ(iberr_name(-1), "-1");
}

}  // namespace
}  // namespace harkopix::gpib
