#include "sim/sim_scope.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/stop_request.h"
#include "link_up.h"
#include "sim/in_process_read.h"

namespace harkopix::sim {
namespace {

TEST(SimScopeTest, SetUpCommandIsTakenHeaderByHeader) {
  SimScope scope{SimOptions{}};
  scope.receive(testing::set_up_command(workflow::kVerticalSuffix, workflow::kScreenSuffix));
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

using Bytes = std::vector<std::uint8_t>;

Bytes hardcopy_of(HardcopySettings settings, std::uint64_t pad_to = 0) {
  auto source = make_hardcopy(settings, pad_to);
  Bytes all(source->size());
  std::size_t got = 0;
  while (got < all.size()) got += source->read(std::span(all).subspan(got));
  return all;
}

struct Drained {
  Bytes bytes;
  bool ended = false;
};

// Everything the scope sends at `now`, in blocks of `block` bytes.
Drained drain(SimScope* scope, SimScope::Clock::time_point now, std::size_t block = 4096) {
  Drained d;
  Bytes buffer(block);
  while (!d.ended && scope->output(now) == SimScope::Output::kReady) {
    const SimScope::Chunk chunk = scope->send(buffer, now);
    d.bytes.insert(d.bytes.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(chunk.count));
    d.ended = chunk.end;
  }
  return d;
}

// The output is a queue: a scope left talking answers id? with the rest of its hardcopy first;
// a device clear drops both.
TEST(SimScopeTest, QueryWhileTalkingIsAnsweredAfterTheHardcopy) {
  const std::string id = SimOptions{}.id_reply;
  for (bool cleared : {false, true}) {
    SimScope scope{SimOptions{}};
    scope.receive("COPY START");
    Bytes part(100);
    const auto now = SimScope::Clock::now();
    ASSERT_EQ(scope.send(part, now).count, part.size());
    scope.receive("ID?");
    if (cleared) {
      scope.device_clear();
      scope.receive("ID?");
    }
    const Drained first = drain(&scope, now);
    ASSERT_TRUE(first.ended);
    if (cleared) {
      EXPECT_EQ(std::string(first.bytes.begin(), first.bytes.end()), id);
      continue;
    }
    EXPECT_GT(first.bytes.size(), id.size());  // the rest of the hardcopy
    const Drained second = drain(&scope, now);
    EXPECT_EQ(std::string(second.bytes.begin(), second.bytes.end()), id);
  }
}

TEST(SimScopeTest, CopyStartSendsTheHardcopyTheSetUpChose) {
  SimScope scope{SimOptions{}};
  scope.receive(testing::set_up_command(workflow::kVerticalSuffix, workflow::kScreenSuffix));
  scope.receive("COPY START");
  Drained d = drain(&scope, SimScope::Clock::now());
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.bytes, hardcopy_of({Orientation::kVertical, BitmapForm::kScreen}));
  EXPECT_EQ(scope.output(SimScope::Clock::now()), SimScope::Output::kIdle);

  scope.receive("bitm dir:hor;bitm form:hires\n");
  scope.receive("copy start");
  d = drain(&scope, SimScope::Clock::now(), 999);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.bytes, hardcopy_of({Orientation::kHorizontal, BitmapForm::kHires}));
  EXPECT_EQ(scope.hardcopies_started(), 2);
}

TEST(SimScopeTest, HardcopyFaults) {
  const HardcopySettings settings{Orientation::kHorizontal, BitmapForm::kScreen};
  const Bytes whole = hardcopy_of(settings, 300000);
  struct Case {
    Fault fault;
    std::size_t sent;
    bool ended;
    SimScope::Output after;
  } const cases[] = {
      {Fault::kShort, whole.size() / 2, true, SimScope::Output::kIdle},
      {Fault::kTimeout, whole.size() / 2, false, SimScope::Output::kStalled},
      {Fault::kDrop, whole.size() / 2, false, SimScope::Output::kDropped},
      {Fault::kSilent, 0, false, SimScope::Output::kIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    SimOptions options;
    options.fault = c.fault;
    options.size = 300000;
    SimScope scope{options};
    scope.receive("BITMAP DIR:HOR;BITMAP FORM:SCREEN;COPY START");
    EXPECT_EQ(scope.hardcopies_started(), 1);
    const Drained d = drain(&scope, SimScope::Clock::now(), 65536);
    EXPECT_EQ(d.ended, c.ended);
    ASSERT_EQ(d.bytes.size(), c.sent);
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), whole.begin()));
    EXPECT_EQ(scope.output(SimScope::Clock::now()), c.after);
    Bytes buffer(100);
    EXPECT_EQ(scope.send(buffer, SimScope::Clock::now()).count, 0u);
  }
}

// With fault_only, the fault hits the hardcopy of that number and the others come whole.
TEST(SimScopeTest, FaultOnlyHitsTheHardcopyOfItsNumber) {
  const HardcopySettings settings{Orientation::kHorizontal, BitmapForm::kScreen};
  const Bytes whole = hardcopy_of(settings);
  SimOptions options;
  options.fault = Fault::kShort;
  options.fault_only = 2;
  SimScope scope{options};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    scope.receive("BITMAP DIR:HOR;BITMAP FORM:SCREEN;COPY START");
    const Drained d = drain(&scope, SimScope::Clock::now(), 65536);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.bytes.size(), n == 2 ? whole.size() / 2 : whole.size());
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), whole.begin()));
  }
  EXPECT_EQ(scope.hardcopies_started(), 3);
}

TEST(SimScopeTest, RateLimitsTheBytesSentSoFarWhateverTheBlockSize) {
  SimOptions options;
  options.rate = 1000;  // bytes per second
  SimScope scope{options};
  const auto before = SimScope::Clock::now();
  scope.receive("COPY START");
  const auto later = before + std::chrono::seconds(10);
  // Ten seconds on, about 10000 bytes are due; small blocks must fetch them all.
  const Drained d = drain(&scope, later, 512);
  EXPECT_FALSE(d.ended);
  EXPECT_GE(d.bytes.size(), 9900u);
  EXPECT_LE(d.bytes.size(), 10001u);
  EXPECT_EQ(scope.output(later), SimScope::Output::kWaiting);
  EXPECT_GT(scope.next_due(), later);
  EXPECT_LT(scope.next_due(), later + std::chrono::milliseconds(200));
}

// A rate past any the options take (set here directly), even one without an end, cannot make the
// pacing's count overflow: the whole hardcopy is due at once, as without a rate.
TEST(SimScopeTest, RateBeyondAnyCountSendsTheWholeHardcopyAtOnce) {
  const Bytes whole = hardcopy_of({});
  for (const double rate : {1e25, 1e300, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(rate);
    SimOptions options;
    options.rate = rate;
    SimScope scope{options};
    scope.receive("COPY START");
    const auto now = SimScope::Clock::now() + std::chrono::milliseconds(1);
    // As drain(), with a bound on the sends: a count that overflowed handed out nothing.
    Bytes sent, buffer(65536);
    bool ended = false;
    for (int i = 0; i < 1000 && !ended && scope.output(now) == SimScope::Output::kReady; ++i) {
      const SimScope::Chunk chunk = scope.send(buffer, now);
      sent.insert(sent.end(), buffer.begin(),
                  buffer.begin() + static_cast<std::ptrdiff_t>(chunk.count));
      ended = chunk.end;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(sent, whole);
    EXPECT_EQ(scope.output(now), SimScope::Output::kIdle);
  }
}

// A stream that never pauses (the endless fault, unpaced or fast) still ends a read at a request
// to stop. In a child process: the request is for the whole process.
TEST(SimScopeTest, InProcessReadEndsAtAStopRequestWhileBytesFlow) {
  for (const double rate : {0.0, 1e9}) {
    SCOPED_TRACE(rate);
    EXPECT_EXIT(
        {
          SimOptions options;
          options.fault = Fault::kEndless;
          options.rate = rate;
          SimScope scope{options};
          scope.receive("COPY START");
          request_termination(SIGTERM);
          Bytes buffer(std::size_t{1} << 20);
          const InProcessRead r = read_in_process(
              scope, buffer, SimScope::Clock::now() + std::chrono::seconds(30), false);
          std::_Exit(r.stop == InProcessRead::Stop::kTerminated ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace harkopix::sim
