/*
 * Checks the queue that carries hardcopy presses from a front panel to the server waiting for
 * them. The first three tests work on FrontPanel alone: order and capacity, the two ways a waiting
 * take comes back empty, and a press from another thread ending the wait. The last goes round the
 * queue and starts a panel hardcopy on a SimScope, then compares the bytes sent with what
 * make_hardcopy yields for the same settings.
 */
#include "sim/front_panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/sim_scope.h"

namespace harkopix::sim {
namespace {

using Clock = FrontPanel::Clock;
using std::chrono::milliseconds;

constexpr HardcopySettings kHires{Orientation::kHorizontal, BitmapForm::kHires};
constexpr HardcopySettings kScreen{Orientation::kVertical, BitmapForm::kScreen};

TEST(FrontPanelTest, HardcopiesComeInTheOrderPressedUntilTheQueueIsFull) {
  FrontPanel panel;
  EXPECT_TRUE(panel.press(kScreen));
  EXPECT_TRUE(panel.press(kHires));
  // Two presses are queued already, so counting from 2 fills the queue exactly; the refused press
  // after it must change neither queued() nor presses().
  for (std::size_t i = 2; i < FrontPanel::kMaxQueued; ++i) EXPECT_TRUE(panel.press(kHires));
  EXPECT_FALSE(panel.press(kScreen));
  EXPECT_EQ(panel.queued(), FrontPanel::kMaxQueued);
  EXPECT_EQ(panel.presses(), static_cast<int>(FrontPanel::kMaxQueued));
  EXPECT_EQ(panel.take(Clock::now()), kScreen);
  EXPECT_EQ(panel.take(Clock::now()), kHires);
  EXPECT_EQ(panel.queued(), FrontPanel::kMaxQueued - 2);
}

TEST(FrontPanelTest, TakeEndsAtItsDeadlineOrAStop) {
  FrontPanel panel;
  const auto t0 = Clock::now();
  EXPECT_EQ(panel.take(t0 + milliseconds(120)), std::nullopt);
  EXPECT_GE(Clock::now() - t0, milliseconds(120));

  int asked = 0;
  const auto t1 = Clock::now();
  // The deadline is an hour away, so only the stop function, asked repeatedly during the wait and
  // true at its third call, can end this take within the five seconds allowed.
  EXPECT_EQ(panel.take(t1 + std::chrono::hours(1), [&] { return ++asked == 3; }), std::nullopt);
  EXPECT_EQ(asked, 3);
  EXPECT_LT(Clock::now() - t1, std::chrono::seconds(5));
}

TEST(FrontPanelTest, APressFromAnotherThreadWakesTheWaitingServer) {
  FrontPanel panel;
  std::thread presser([&] {
    std::this_thread::sleep_for(milliseconds(30));
    panel.press(kScreen);
  });
  EXPECT_EQ(panel.take(Clock::now() + std::chrono::seconds(30)), kScreen);
  presser.join();
}

// The scope sends a queued hardcopy as it sends one "COPY START" asks for, with the settings
// of the press, whatever it was set to since.
TEST(FrontPanelTest, TheScopeSendsTheHardcopyWithTheSettingsOfThePress) {
  SimScope scope{SimOptions{}};
  scope.receive("BITMAP DIR:HOR,FORM:HIRES");
  scope.start_panel_hardcopy(kScreen);
  std::vector<std::uint8_t> sent, buffer(100000);
  for (;;) {
    const SimScope::Chunk chunk = scope.send(buffer, SimScope::Clock::now());
    sent.insert(sent.end(), buffer.begin(), buffer.begin() + static_cast<long>(chunk.count));
    if (chunk.end) break;
    // A chunk with neither bytes nor an end would keep this loop going for ever.
    ASSERT_NE(chunk.count, 0U);
  }
  auto expected = make_hardcopy(kScreen, 0);
  std::vector<std::uint8_t> want(expected->size());
  ASSERT_EQ(expected->read(want), want.size());
  EXPECT_EQ(sent, want);
  EXPECT_EQ(scope.hardcopy_settings(), kHires);
  EXPECT_EQ(scope.hardcopies_started(), 1);
}

}  // namespace
}  // namespace harkopix::sim
