#include "sim/sim_scope.h"

#include <gtest/gtest.h>

namespace harkopix::sim {
namespace {

TEST(SimScopeTest, SetUpCommandIsTakenHeaderByHeader) {
  SimScope scope{SimOptions{}};
  scope.receive(
      "LONGFORM ON;COPY PRINTER:BITMAP;BITMAP PORT:GPIB;BITMAP DATAFORMAT:TIFF;RQS ON;SRQMASK "
      "USER:OFF;BITM DIR:VERT;BITM FORM:SCREEN");
  EXPECT_EQ(scope.hardcopy_settings().orientation, Orientation::kVertical);
  EXPECT_EQ(scope.hardcopy_settings().form, BitmapForm::kScreen);
  scope.receive("bitm dir:hor");
  EXPECT_EQ(scope.hardcopy_settings().orientation, Orientation::kHorizontal);
  EXPECT_EQ(scope.output(SimScope::Clock::now()), SimScope::Output::kIdle);
}

TEST(SimScopeTest, DeviceClearDropsPendingReply) {
  SimScope scope{SimOptions{}};
  scope.receive("id?");
  EXPECT_EQ(scope.output(SimScope::Clock::now()), SimScope::Output::kReady);
  scope.device_clear();
  EXPECT_EQ(scope.output(SimScope::Clock::now()), SimScope::Output::kIdle);
}

}  // namespace
}  // namespace harkopix::sim
