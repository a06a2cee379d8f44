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

// The table word for word: what a message says for each code, and what a failure with it
// becomes.
TEST(Vxi11ErrorsTest, TableWordForWord) {
  using Code = Status::Code;
  const struct {
    long number;
    const char* name;
    const char* words;
    Code code;
  } expected[] = {
      {0, "none", "no error", Code::kOk},
      {1, "syntax", "syntax error", Code::kInvalid},
      {3, "not_accessible", "device not accessible", Code::kNoListener},
      {4, "invalid_link", "invalid link identifier", Code::kIoError},
      {5, "parameter", "parameter error", Code::kInvalid},
      {6, "no_channel", "channel not established", Code::kIoError},
      {8, "not_supported", "operation not supported", Code::kIoError},
      {9, "no_resources", "out of resources", Code::kUnavailable},
      {11, "locked", "device locked by another link", Code::kUnavailable},
      {12, "no_lock", "no lock held by this link", Code::kIoError},
      {15, "io_timeout", "I/O timeout", Code::kTimeout},
      {17, "io_error", "I/O error", Code::kIoError},
      {21, "invalid_address", "invalid address", Code::kNoListener},
      {23, "abort", "abort", Code::kAborted},
      {29, "channel_established", "channel already established", Code::kIoError},
  };
  ASSERT_EQ(std::size(kErrorTable), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].number);
    EXPECT_EQ(kErrorTable[i].number, expected[i].number);
    EXPECT_STREQ(kErrorTable[i].name, expected[i].name);
    EXPECT_STREQ(kErrorTable[i].words, expected[i].words);
    EXPECT_EQ(kErrorTable[i].code, expected[i].code);
    EXPECT_EQ(error_words(expected[i].number),
              "error " + std::to_string(expected[i].number) + ": " + expected[i].words);
  }
}

// A Device_ErrorCode is a signed 32-bit number, whatever the long it was decoded into holds:
// libtirpc's xdr_long leaves 0xFFFFFFFF as 4294967295 where a long has 64 bits. A code the
// document does not define is named as unknown, never shown bare.
TEST(Vxi11ErrorsTest, CodesAreToldSignedAndNamed) {
  const struct {
    long decoded;
    long number;
    const char* words;
  } cases[] = {
      {0xFFFFFFFFL, -1, "error -1: unknown error"},
      {-1, -1, "error -1: unknown error"},
      {0x80000000L, -2147483648L, "error -2147483648: unknown error"},
      {0x7FFFFFFFL, 2147483647, "error 2147483647: unknown error"},
      {0xFFFFFFF5L, -11, "error -11: unknown error"},
      {2, 2, "error 2: unknown error"},
      {42, 42, "error 42: unknown error"},
      {11, 11, "error 11: device locked by another link"},
      {15, 15, "error 15: I/O timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoded);
    EXPECT_EQ(signed_error(c.decoded), c.number);
    EXPECT_EQ(error_words(c.decoded), c.words);
  }
}

}  // namespace
}  // namespace harkopix::vxi11
