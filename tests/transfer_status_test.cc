// The status row of a transfer: what it says, how often it changes, and the percentage once
// the whole size is known.
#include "workflow/transfer_status.h"

#include <gtest/gtest.h>

#include <optional>

namespace harkopix::workflow {
namespace {

using Clock = TransferStatus::Clock;
using std::chrono::milliseconds;

TEST(TransferStatusTest, FormatsBytesAndDurations) {
  EXPECT_EQ(format_bytes(980), "980 B");
  EXPECT_EQ(format_bytes(1536), "1.5 KiB");
  EXPECT_EQ(format_bytes(12UL * 1024 * 1024), "12.0 MiB");
  EXPECT_EQ(format_duration(std::chrono::seconds(7)), "0:07");
  EXPECT_EQ(format_duration(std::chrono::seconds(3723)), "1:02:03");
}

TEST(TransferStatusTest, UpdatesAtMostFourTimesASecond) {
  const auto t0 = Clock::now();
  TransferStatus status("A.TIF", t0);
  auto first = status.on_progress(1000, std::nullopt, t0 + milliseconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "Receiving A.TIF: 1000 B, 97.7 KiB/s, 0:00");
  EXPECT_FALSE(status.on_progress(2000, std::nullopt, t0 + milliseconds(100)));
  EXPECT_FALSE(status.on_progress(3000, std::nullopt, t0 + milliseconds(259)));
  EXPECT_TRUE(status.on_progress(4000, std::nullopt, t0 + milliseconds(261)));
  EXPECT_EQ(status.received(), 4000u);
}

TEST(TransferStatusTest, WholeSizeGivesPercentageAndTimeLeft) {
  const auto t0 = Clock::now();
  TransferStatus status("SCOPE1.TIF", t0);
  const std::uint64_t mib = 1024UL * 1024;
  auto text = status.on_progress(mib, 4 * mib, t0 + std::chrono::seconds(1));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Receiving SCOPE1.TIF: 1.0 MiB of 4.0 MiB (25%), 1.0 MiB/s, 0:01, 0:03 left");
  // Bytes past the size the header gave: no percentage over 100, no time left.
  EXPECT_EQ(status.on_progress(5 * mib, 4 * mib, t0 + std::chrono::seconds(5)),
            "Receiving SCOPE1.TIF: 5.0 MiB, 1.0 MiB/s, 0:05");
}

// Until the first byte the row tells how long the scope has been waited for, then the progress.
TEST(TransferStatusTest, WaitingForTheScopeCountsSecondsUntilTheFirstByte) {
  const auto t0 = Clock::now();
  TransferStatus status("SCOPE1.TIF", t0);
  const struct {
    Clock::duration at;
    const char* text;
  } cases[] = {
      {milliseconds(0), "Waiting for SCOPE1.TIF from the scope: 0 s"},
      {milliseconds(999), "Waiting for SCOPE1.TIF from the scope: 0 s"},
      {std::chrono::seconds(3), "Waiting for SCOPE1.TIF from the scope: 3 s"},
      {std::chrono::seconds(100), "Waiting for SCOPE1.TIF from the scope: 100 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(status.text(t0 + c.at), c.text);
  ASSERT_TRUE(status.on_progress(2, std::nullopt, t0 + std::chrono::seconds(4)));
  EXPECT_EQ(status.text(t0 + std::chrono::seconds(4)), "Receiving SCOPE1.TIF: 2 B, 0 B/s, 0:04");
}

}  // namespace
}  // namespace harkopix::workflow
