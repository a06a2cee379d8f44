// A series of one-shot captures over the in-process simulated scope: each under a name of its
// own when they all come within one second, a failed one among them that leaves the others
// stored, a scope not reached at the first that ends the series, the interval from start to
// start, and a break in the wait between two.
#include "workflow/repeated_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/stop_request.h"
#include "recording_driver.h"
#include "test_support.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Reported {
  int number;
  Outcome outcome;
  std::string stored;  // the file name, without the directory
  std::string cause;
  bool operator==(const Reported&) const = default;
};

class RepeatedCaptureTest : public ::testing::Test {
 protected:
  RepetitionResult series(const std::string& uri, int count, double interval = 0) {
    gpib_ = std::make_unique<gpib::Gpib>(std::make_unique<::harkopix::testing::Recorder>(uri));
    OneShotRequest request;
    request.address = 5;
    request.directory = dir_;
    request.clock = ::harkopix::testing::fixed_clock;
    Repetition repetition;
    repetition.count = count;
    repetition.interval = std::chrono::duration<double>(interval);
    return capture_repeatedly(
        *gpib_, request, repetition, {}, [this](int number, const OneShotResult& r) {
          started_.push_back(Clock::now());
          reported_.push_back({number, r.outcome, r.stored.filename().string(),
                               r.cause.is_ok() ? "" : r.cause.message()});
        });
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ::harkopix::testing::TempDir temp_{"repeated-capture"};
  const fs::path dir_ = temp_.path();
  std::unique_ptr<gpib::Gpib> gpib_;
  std::vector<Reported> reported_;
  std::vector<Clock::time_point> started_;
};

TEST_F(RepeatedCaptureTest, EachCaptureGetsANameOfItsOwnWithinOneSecond) {
  const RepetitionResult r = series("sim", 3);
  EXPECT_EQ(r.outcome, Outcome::kDone);
  EXPECT_EQ(r.stored, 3);
  const std::vector<Reported> expected = {
      {1, Outcome::kDone, "11801B-20261222-143005.tif", ""},
      {2, Outcome::kDone, "11801B-20261222-143005-2.tif", ""},
      {3, Outcome::kDone, "11801B-20261222-143005-3.tif", ""},
  };
  EXPECT_EQ(reported_, expected);
  EXPECT_EQ(files(), (std::vector<std::string>{"11801B-20261222-143005-2.tif",
                                               "11801B-20261222-143005-3.tif",
                                               "11801B-20261222-143005.tif"}));
  const std::string first = ::harkopix::testing::file_bytes(dir_ / "11801B-20261222-143005.tif");
  EXPECT_GT(first.size(), 1000u);
  for (const char* name : {"11801B-20261222-143005-2.tif", "11801B-20261222-143005-3.tif"})
    EXPECT_EQ(::harkopix::testing::file_bytes(dir_ / name), first) << name;
}

// A failed capture is told and the series goes on; one not reaching the scope at the first
// ends it there, as every later one would fail the same way.
TEST_F(RepeatedCaptureTest, AFailureAmongThemAndOneNotReachedAtTheFirst) {
  RepetitionResult r = series("sim?fault=short&fault_only=2", 3);
  EXPECT_EQ(r.outcome, Outcome::kFailed);
  EXPECT_EQ(r.stored, 2);
  ASSERT_EQ(reported_.size(), 3u);
  EXPECT_EQ(reported_[0], (Reported{1, Outcome::kDone, "11801B-20261222-143005.tif", ""}));
  EXPECT_EQ(reported_[1].outcome, Outcome::kFailed);
  EXPECT_TRUE(reported_[1].cause.starts_with("receiving the hardcopy: cut short at "))
      << reported_[1].cause;
  EXPECT_EQ(reported_[2], (Reported{3, Outcome::kDone, "11801B-20261222-143005-2.tif", ""}));
  EXPECT_EQ(files(), (std::vector<std::string>{"11801B-20261222-143005-2.tif",
                                               "11801B-20261222-143005.tif"}));

  reported_.clear();
  r = series("sim?pad=9", 3);
  EXPECT_EQ(r.outcome, Outcome::kNotReached);
  EXPECT_EQ(r.stored, 0);
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].outcome, Outcome::kNotReached);
}

TEST_F(RepeatedCaptureTest, TheIntervalRunsFromStartToStart) {
  const auto begun = Clock::now();
  const RepetitionResult r = series("sim", 3, 0.4);
  const auto took = Clock::now() - begun;
  EXPECT_EQ(r.outcome, Outcome::kDone);
  ASSERT_EQ(started_.size(), 3u);
  // Each report comes when its capture is over, so two reports are an interval apart, give or
  // take how long the captures took (well under a tenth of a second here).
  for (int i = 1; i < 3; ++i) {
    EXPECT_GE(started_[i] - started_[i - 1], std::chrono::milliseconds(200)) << i;
    EXPECT_LT(started_[i] - started_[i - 1], std::chrono::milliseconds(1500)) << i;
  }
  EXPECT_GE(took, std::chrono::milliseconds(800));
}

// A break (SIGINT) in an hour's wait ends the series within a fraction of a second; the
// capture before stays stored.
TEST_F(RepeatedCaptureTest, ABreakEndsTheWaitBetweenTwo) {
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    request_break();
  });
  const auto begun = Clock::now();
  const RepetitionResult r = series("sim", 2, 3600);
  const auto took = Clock::now() - begun;
  breaker.join();
  EXPECT_TRUE(take_break());
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(r.outcome, Outcome::kStopped);
  EXPECT_EQ(r.stored, 1);
  EXPECT_EQ(r.cause.message(), "waiting for capture 2 of 2: stopped by Ctrl-C");
  EXPECT_EQ(reported_.size(), 1u);
  EXPECT_EQ(files(), std::vector<std::string>{"11801B-20261222-143005.tif"});
}

}  // namespace
}  // namespace harkopix::workflow
