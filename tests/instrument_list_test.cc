// The instrument list over the in-process simulated scope: the one address that answers, none,
// and a break part-way. The back ends over their real channels are the end-to-end tests'.
#include "workflow/instrument_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/stop_request.h"
#include "cli/list_command.h"
#include "recording_driver.h"
#include "test_support.h"

namespace harkopix::workflow {
namespace {

struct Listing {
  ListResult result;
  std::vector<int> asked;
  std::vector<ListedReply> replies;
};

Listing list(const std::string& uri, int break_at = 0) {
  gpib::Gpib gpib = ::harkopix::testing::gpib_for(uri);
  Listing l;
  ListHooks hooks;
  hooks.asking = [&](int address) {
    l.asked.push_back(address);
    if (address == break_at) request_break();
  };
  hooks.answered = [&](const ListedReply& r) { l.replies.push_back(r); };
  l.result = list_instruments(gpib, hooks);
  take_break();
  return l;
}

TEST(InstrumentListTest, AsksEveryAddressAndShowsEachReply) {
  Listing l = list("sim?pad=7");
  EXPECT_EQ(l.result.outcome, Outcome::kDone);
  EXPECT_EQ(l.result.answered, 1);
  EXPECT_EQ(l.asked.size(), 30u);
  EXPECT_EQ(l.asked.front(), 1);
  EXPECT_EQ(l.asked.back(), 30);
  ASSERT_EQ(l.replies.size(), 1u);
  EXPECT_EQ(l.replies[0].address, 7);
  EXPECT_EQ(l.replies[0].reply, "ID TEK/11801B,V2.3,FV:1.0");

  l = list("sim?fault=noreply");
  EXPECT_EQ(l.result.outcome, Outcome::kDone);
  EXPECT_EQ(l.result.answered, 0);
  EXPECT_EQ(l.asked.size(), 30u);

  // A reply of any bytes reaches the terminal as glyphs: ESC is '←' in UTF-8, '?' in ASCII.
  l = list("sim?pad=3&id=ID%1B[2J%07TEK/X,1%0D%0A");
  ASSERT_EQ(l.replies.size(), 1u);
  EXPECT_EQ(cli::list_line(l.replies[0], true), "3: ID\u2190[2J\u2022TEK/X,1");
  EXPECT_EQ(cli::list_line(l.replies[0], false), "3: ID?[2J?TEK/X,1");
}

// The list leaves the other instruments alone: no interface clear, no clear before an address
// is set, and each address asked under its lock, let go before the next.
TEST(InstrumentListTest, EachAddressIsAskedUnderItsLockWithoutAnInterfaceClear) {
  auto driver = std::make_unique<::harkopix::testing::Recorder>("sim?pad=7");
  ::harkopix::testing::Recorder* seen = driver.get();
  seen->record_locks = true;
  gpib::Gpib gpib(std::move(driver));
  ASSERT_EQ(list_instruments(gpib, {}).outcome, Outcome::kDone);
  const std::vector<std::string>& calls = seen->calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sic"), 0);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "pad 1");
  for (int address = 1; address <= 30; ++address) {
    const std::string pad = "pad " + std::to_string(address);
    const auto at = std::find(calls.begin(), calls.end(), pad);
    ASSERT_GE(std::distance(at, calls.end()), 5) << pad;
    EXPECT_EQ(
        std::vector<std::string>(at, at + 5),
        (std::vector<std::string>{pad, "lock", pad, "clr", address == 7 ? "wrt id?" : "unlock"}))
        << pad;
  }
}

// A driver over the simulated scope that reaches one instrument, as vxi11://host/inst0 does.
class OneInstrument : public ::harkopix::testing::Recorder {
 public:
  using Recorder::Recorder;
  gpib::Reach reach() const override { return gpib::Reach::kOneInstrument; }
};

// One instrument answers at every address: it is asked once and listed as the instrument.
TEST(InstrumentListTest, OneInstrumentIsAskedOnce) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    auto driver = std::make_unique<OneInstrument>(answers ? "sim?pad=1" : "sim?fault=noreply");
    OneInstrument* seen = driver.get();
    gpib::Gpib gpib(std::move(driver));
    Listing l;
    ListHooks hooks;
    hooks.asking = [&](int address) { l.asked.push_back(address); };
    hooks.answered = [&](const ListedReply& r) { l.replies.push_back(r); };
    l.result = list_instruments(gpib, hooks);
    EXPECT_EQ(l.result.outcome, Outcome::kDone);
    EXPECT_TRUE(l.result.one_instrument);
    EXPECT_EQ(l.asked, std::vector<int>{kTheInstrument});
    // The one address it is asked at (set for its lock, then for its identification).
    const auto addressed =
        std::count_if(seen->calls.begin(), seen->calls.end(),
                      [](const std::string& c) { return c.starts_with("pad "); });
    EXPECT_EQ(addressed, 2);
    EXPECT_EQ(std::count(seen->calls.begin(), seen->calls.end(), "pad 1"), 2);
    EXPECT_EQ(l.result.answered, answers ? 1 : 0);
    ASSERT_EQ(l.replies.size(), answers ? 1u : 0u);
    if (answers) {
      EXPECT_EQ(cli::list_line(l.replies[0], true), "instrument: ID TEK/11801B,V2.3,FV:1.0");
    }
  }
  // A bus is asked at every address.
  EXPECT_FALSE(list("sim?pad=7").result.one_instrument);
}

TEST(InstrumentListTest, ABreakEndsIt) {
  const Listing l = list("sim?pad=7", 4);
  EXPECT_EQ(l.result.outcome, Outcome::kStopped);
  EXPECT_EQ(l.asked, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(l.result.cause.message(), "asking for the instruments: stopped by Ctrl-C");
}

}  // namespace
}  // namespace harkopix::workflow
