// Sharing a VXI-11 gateway with other clients, against a gateway with real device locks
// (tests/peers/lockable_vxi11.py, a process of its own on loopback, which logs every call): an
// address another client holds is waited for, told once and no longer than the bound, with
// each lock call letting the gateway wait; a request to stop ends the wait; the lock is let go
// on every way out, and calls made under it carry the waitlock flag. Against a gateway without
// locks (tests/peers/hostile_vxi11.py) a capture goes on without one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop_request.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "scope_process.h"
#include "test_support.h"
#include "workflow/instrument_list.h"
#include "workflow/one_shot.h"
#include "workflow/scope_link.h"

namespace harkopix::workflow {
namespace {

using harkopix::testing::gpib_for;
using harkopix::testing::ScopeProcess;
using harkopix::testing::TempDir;
using std::chrono::milliseconds;

// The lockable gateway, with its log; `held` seconds of another client's lock on every device.
class LockableGateway {
 public:
  explicit LockableGateway(double held, const std::vector<std::string>& extra = {})
      : process_(start(held, extra)) {}
  bool ok() const { return process_.ok(); }
  std::string error() const { return process_.output(); }
  std::string uri() const {
    return "vxi11://127.0.0.1:" + std::to_string(process_.vxi11_port()) + "/gpib0";
  }
  // The calls logged so far, one a line, without create_link and destroy_link.
  std::vector<std::string> log() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("create_link") && !line.starts_with("destroy_link"))
        lines.push_back(line);
    return lines;
  }
  const TempDir& dir() const { return dir_; }

 private:
  ScopeProcess start(double held, const std::vector<std::string>& extra) {
    // A hardcopy of the simulated scope, as a gateway's scope would send it.
    gpib::Gpib sim = gpib_for("sim");
    const auto hardcopy = dir_.path() / "hardcopy.tif";
    OneShotRequest r;
    r.address = 1;
    r.output = OneShotRequest::Output::kFile;
    r.file = hardcopy;
    EXPECT_EQ(capture_once(sim, r).outcome, Outcome::kDone);
    std::vector<std::string> args = {
        HARKOPIX_LOCKABLE_VXI11, "--hardcopy", hardcopy.string(), "--held",
        std::to_string(held),    "--log",      log_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return ScopeProcess("/usr/bin/python3", args);
  }

  TempDir dir_{"shared-bus"};
  const std::filesystem::path log_ = dir_.path() / "calls.log";
  ScopeProcess process_;
};

// The descriptor of DEV1 after the command's opening, as a capture has it.
int opened(gpib::Gpib& g) {
  const LinkOpening link = open_bus_for_command(g);
  EXPECT_EQ(link.failure, LinkOpening::Failure::kNone) << link.cause.message();
  return link.device;
}

// Another client holds the address for longer than the bound: the wait is told once, in the
// words of in_use_notice(), each lock call lets the gateway wait at most a second, and it ends
// in use, saying what to do; nothing else was sent to the address.
TEST(SharedBusTest, AnAddressInUseIsToldOnceAndWaitedForNoLongerThanTheBound) {
  LockableGateway gateway(60);
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  gpib::Gpib g = gpib_for(gateway.uri());
  const int ud = opened(g);
  std::vector<std::string> told;
  std::optional<AddressLock> lock;
  lock.emplace(g, ud, 7, milliseconds(1500), [&told](const std::string& t) { told.push_back(t); });
  EXPECT_FALSE(lock->held());
  EXPECT_EQ(told, std::vector<std::string>{"address 7 is in use by another client, waiting"});
  EXPECT_EQ(lock->status().code(), Status::Code::kUnavailable);
  EXPECT_EQ(lock->status().message(),
            "waiting for address 7: address 7 was in use by another client for the whole device "
            "time-out (1.5 s); try again when it is free, or ask whoever uses it to let go");
  lock.reset();
  const std::vector<std::string> log = gateway.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "device_lock gpib0,7 flags=1 lock_timeout=0 error=11");
  EXPECT_EQ(log[1], "device_lock gpib0,7 flags=1 lock_timeout=1000 error=11");
  // The last one waits for what is left of the bound.
  const std::string& last = log[2];
  EXPECT_TRUE(last.starts_with("device_lock gpib0,7 flags=1 lock_timeout=")) << last;
  EXPECT_TRUE(last.ends_with(" error=11")) << last;
}

// A lock that comes free within the bound is taken; the calls under it wait for the lock as
// the standard asks (waitlock and a lock_timeout), and the lock is let go at the end.
TEST(SharedBusTest, TheLockIsTakenWhenFreeCarriedByEachCallAndLetGo) {
  LockableGateway gateway(1);
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  gpib::Gpib g = gpib_for(gateway.uri());
  const int ud = opened(g);
  int told = 0;
  {
    const AddressLock lock(g, ud, 3, milliseconds(20000), [&told](const std::string&) { ++told; });
    ASSERT_TRUE(lock.status().is_ok()) << lock.status().message();
    EXPECT_TRUE(lock.held());
    const Identification id = identify_at(g, ud, 3);
    EXPECT_EQ(id.model, "11801B") << id.reply;
  }
  EXPECT_EQ(told, 1);
  const std::vector<std::string> log = gateway.log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log.front(), "device_lock gpib0,3 flags=1 lock_timeout=0 error=11");
  const auto taken = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return l.starts_with("device_lock") && l.ends_with("error=0");
  });
  ASSERT_NE(taken, log.end());
  EXPECT_EQ(std::vector<std::string>(taken + 1, log.end()),
            (std::vector<std::string>{"device_clear gpib0,3 flags=1 lock_timeout=1000 error=0",
                                      "device_write gpib0,3 flags=9 lock_timeout=1000 error=0",
                                      "device_read gpib0,3 flags=1 lock_timeout=1000 error=0",
                                      "device_unlock gpib0,3 error=0"}));
}

// Two clients at one address: the second is refused while the first holds the lock, and gets
// it once the first lets go.
TEST(SharedBusTest, TwoClientsAtOneAddressTakeTurns) {
  LockableGateway gateway(0);
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  gpib::Gpib first = gpib_for(gateway.uri());
  gpib::Gpib second = gpib_for(gateway.uri());
  const int a = opened(first);
  const int b = opened(second);
  std::optional<AddressLock> held;
  held.emplace(first, a, 4, milliseconds(1000), NoticeSink{});
  ASSERT_TRUE(held->held());
  {
    const AddressLock refused(second, b, 4, milliseconds(0), NoticeSink{});
    EXPECT_FALSE(refused.held());
    EXPECT_EQ(refused.status().code(), Status::Code::kUnavailable);
    // Another address is free.
    const AddressLock other(second, b, 5, milliseconds(0), NoticeSink{});
    EXPECT_TRUE(other.held());
  }
  // Without the lock the second client's calls are refused, not mixed with the first's.
  second.ibpad(b, 4);
  const gpib::IbResult cut = second.ibclr(b);
  EXPECT_TRUE(cut.failed());
  EXPECT_NE(cut.cause.message().find("error 11"), std::string::npos) << cut.cause.message();
  held.reset();
  const AddressLock turn(second, b, 4, milliseconds(0), NoticeSink{});
  EXPECT_TRUE(turn.held());
}

// The list asks every address but one another client holds, which it names and leaves alone.
TEST(SharedBusTest, TheListLeavesAnAddressInUseAlone) {
  LockableGateway gateway(0);
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  gpib::Gpib other = gpib_for(gateway.uri());
  const AddressLock held(other, opened(other), 3, milliseconds(1000), NoticeSink{});
  ASSERT_TRUE(held.held());
  gpib::Gpib g = gpib_for(gateway.uri());
  std::vector<int> in_use;
  int answered = 0;
  ListHooks hooks;
  hooks.in_use = [&in_use](int address) { in_use.push_back(address); };
  hooks.answered = [&answered](const ListedReply&) { ++answered; };
  const ListResult r = list_instruments(g, hooks);
  EXPECT_EQ(r.outcome, Outcome::kDone) << r.cause.message();
  EXPECT_EQ(in_use, std::vector<int>{3});
  EXPECT_EQ(answered, 29);
  for (const std::string& line : gateway.log())
    EXPECT_FALSE(line.starts_with("device_clear gpib0,3 ") || line.starts_with("device_docmd"))
        << line;
}

// A request to stop ends the wait within one lock call; nothing is held.
TEST(SharedBusTest, ARequestToStopEndsTheWait) {
  LockableGateway gateway(60);
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  gpib::Gpib g = gpib_for(gateway.uri());
  const int ud = opened(g);
  const BreakableScope breakable;
  const AddressLock lock(g, ud, 2, milliseconds(100000), [](const std::string&) {
    request_break();  // as a Ctrl-C while the wait is told
  });
  take_break();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.status().code(), Status::Code::kAborted) << lock.status().message();
  EXPECT_LE(gateway.log().size(), 2u);
}

// A capture that fails (the hardcopy is cut short) lets the lock go all the same, and a
// capture whose gateway has no locks (no device_lock procedure) goes on without one.
TEST(SharedBusTest, EveryWayOutLetsGoAndAGatewayWithoutLocksStillServes) {
  LockableGateway gateway(0, {"--mode", "cut=1000"});
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  gpib::Gpib g = gpib_for(gateway.uri());
  OneShotRequest r;
  r.address = 6;
  r.output = OneShotRequest::Output::kFile;
  r.file = gateway.dir().path() / "cut.tif";
  EXPECT_EQ(capture_once(g, r).outcome, Outcome::kFailed);
  const std::vector<std::string> log = gateway.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "device_lock gpib0,6 flags=1 lock_timeout=0 error=0");
  EXPECT_EQ(std::count(log.begin(), log.end(), "device_unlock gpib0,6 error=0"), 1);
  EXPECT_EQ(log.back(), "device_unlock gpib0,6 error=0");

  TempDir dir("shared-bus-plain");
  const auto file = dir.path() / "hardcopy.tif";
  std::ofstream(file, std::ios::binary) << std::string(3000, 'h');
  ScopeProcess plain("/usr/bin/python3",
                     {HARKOPIX_HOSTILE_VXI11, "--mode", "whole", "--hardcopy", file.string()});
  ASSERT_TRUE(plain.ok()) << plain.output();
  gpib::Gpib old = gpib_for("vxi11://127.0.0.1:" + std::to_string(plain.vxi11_port()) + "/gpib0");
  const int ud = opened(old);
  const AddressLock none(old, ud, 5, milliseconds(1000), NoticeSink{});
  EXPECT_TRUE(none.status().is_ok()) << none.status().message();
  EXPECT_FALSE(none.held());
  EXPECT_EQ(identify_at(old, ud, 5).model, "11801B");
}

}  // namespace
}  // namespace harkopix::workflow
