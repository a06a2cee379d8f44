// The status row of a transfer: what it says, how often it changes, and the percentage once
// the TIFF header that has arrived tells the whole size.
#include "workflow/transfer_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/hardcopy.h"

namespace harkopix::workflow {
namespace {

using Clock = TransferStatus::Clock;
using std::chrono::milliseconds;

TEST(TransferStatusTest, FormatsBytesAndDurations) {
  EXPECT_EQ(format_bytes(980), "980 B");
  EXPECT_EQ(format_bytes(1536), "1.5 KiB");
  EXPECT_EQ(format_bytes(12 * 1024 * 1024), "12.0 MiB");
  EXPECT_EQ(format_duration(std::chrono::seconds(7)), "0:07");
  EXPECT_EQ(format_duration(std::chrono::seconds(3723)), "1:02:03");
}

TEST(TransferStatusTest, UpdatesAtMostFourTimesASecond) {
  const auto t0 = Clock::now();
  TransferStatus status("A.TIF", t0);
  const std::vector<std::uint8_t> junk(1000, 0x55);  // not a TIFF: no percentage
  auto first = status.on_block(junk, 1000, t0 + milliseconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "Receiving A.TIF: 1000 B, 97.7 KiB/s, 0:00");
  EXPECT_FALSE(status.on_block(junk, 2000, t0 + milliseconds(100)));
  EXPECT_FALSE(status.on_block(junk, 3000, t0 + milliseconds(259)));
  EXPECT_TRUE(status.on_block(junk, 4000, t0 + milliseconds(261)));
  EXPECT_EQ(status.received(), 4000u);
  EXPECT_FALSE(status.expected());
}

TEST(TransferStatusTest, HeaderGivesPercentageAndTimeLeft) {
  auto source = sim::make_hardcopy({}, 4 * 1024 * 1024);
  std::vector<std::uint8_t> block(1024 * 1024);
  ASSERT_EQ(source->read(block), block.size());
  const auto t0 = Clock::now();
  TransferStatus status("SCOPE1.TIF", t0);
  const std::vector<std::uint8_t> copy = block;
  auto text = status.on_block(block, block.size(), t0 + std::chrono::seconds(1));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Receiving SCOPE1.TIF: 1.0 MiB of 4.0 MiB (25%), 1.0 MiB/s, 0:01, 0:03 left");
  EXPECT_EQ(status.expected(), 4u * 1024 * 1024);
  EXPECT_EQ(block, copy);  // the bytes are only looked at
}

}  // namespace
}  // namespace harkopix::workflow
