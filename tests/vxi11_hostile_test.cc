// The vxi11 back end against a gateway that misbehaves on purpose (tests/peers/hostile_vxi11.py,
// a process of its own on loopback), through Gpib as the program uses it: replies with nothing
// in them count against the device time-out without keeping the processor busy, a trickled
// answer is cut at its call's deadline, and a request to stop ends a stalled call and the
// bus's end (destroy_link included) within a second, whether it is a flag set on another thread
// or a signal; and the gateway's error codes are told in words.
//
// A termination request cannot be taken back, so the tests that make one run in a death
// test's child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_request.h"
#include "base/thread_without_signals.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "scope_process.h"
#include "test_support.h"

namespace harkopix::gpib {
namespace {

using Clock = std::chrono::steady_clock;
using harkopix::testing::gpib_for;
using harkopix::testing::link_up;
using harkopix::testing::LinkUp;
using harkopix::testing::ScopeProcess;
using harkopix::testing::set_up_command;
using harkopix::testing::TempDir;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Processor time of this process (all threads, user and system), in seconds.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Ends the test process with a message when the scope it guards lasts longer than `limit`: a
// wait that never ends fails its test instead of hanging it. Its thread blocks every signal.
class HangGuard {
 public:
  HangGuard(std::chrono::seconds limit, const std::string& what) {
    thread_ = thread_without_signals([this, limit, what] {
      std::unique_lock lock(mutex_);
      if (done_changed_.wait_for(lock, limit, [this] { return done_; })) return;
      std::fprintf(stderr, "%s did not end within %lld s\n", what.c_str(),
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    });
  }
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_one();
    thread_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// A read of up to 4096 bytes that fails the test process when it lasts longer than `limit`.
IbResult guarded_read(Gpib& g, int ud, std::chrono::seconds limit) {
  HangGuard guard(limit, "the read");
  std::array<std::uint8_t, 4096> buffer{};
  return g.ibrd(ud, buffer);
}

// The hostile gateway in one --mode, with a small hardcopy to send.
class HostileGateway {
 public:
  explicit HostileGateway(const std::string& mode, const std::vector<std::string>& extra = {})
      : process_(start(mode, extra)) {}
  bool ok() const { return process_.ok(); }
  std::string error() const { return process_.output(); }
  std::string uri() const {
    return "vxi11://127.0.0.1:" + std::to_string(process_.vxi11_port()) + "/gpib0";
  }

 private:
  ScopeProcess start(const std::string& mode, const std::vector<std::string>& extra) {
    const auto file = dir_.path() / "hardcopy";
    std::ofstream(file, std::ios::binary) << std::string(3000, 'h');
    std::vector<std::string> args = {HARKOPIX_HOSTILE_VXI11, "--mode", mode, "--hardcopy",
                                     file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return ScopeProcess("/usr/bin/python3", args);
  }

  TempDir dir_;
  ScopeProcess process_;
};

// The program's steps up to the hardcopy: board, interface clear, DEV1 with the time-out and
// a device clear, address 5, "ID?" and its reply, the set-up command and "COPY START". Returns
// the device, or -1 (with the reason in *why) when a step failed.
int up_to_the_hardcopy(Gpib& g, int tmo, std::string* why) {
  const LinkUp up = link_up(g, 5, tmo);
  if (up.board.ud < 0) {
    *why = up.board.result.cause.message();
    return -1;
  }
  const int ud = up.ud;
  g.ibwrt(ud, "id?");
  std::array<std::uint8_t, 40> id{};
  const IbResult r = g.ibrd(ud, id);
  const std::string reply(id.begin(), id.begin() + std::max(r.ibcnt, 0L));
  if (reply != "ID TEK/11801B,V2.3,FV:1.0") {
    *why = "the reply to id? was \"" + reply + "\": " + r.cause.message();
    return -1;
  }
  g.ibwrt(ud, set_up_command());
  const IbResult started = g.ibwrt(ud, "COPY START");
  if (started.failed()) {
    *why = started.cause.message();
    return -1;
  }
  return ud;
}

// Ends a death test's child: exit code 0, or 1 with the reason on standard error (which the
// failure message shows).
[[noreturn]] void child_ends(const std::string& failure) {
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

TEST(Vxi11HostileTest, ZeroByteRepliesTimeOutAtTheDeviceTimeoutWithoutSpinning) {
  HostileGateway gateway("zero");
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  Gpib g = gpib_for(gateway.uri());
  std::string why;
  const int ud = up_to_the_hardcopy(g, T3s, &why);
  ASSERT_GT(ud, 0) << why;

  const auto start = Clock::now();
  const double cpu_before = cpu_seconds();
  const IbResult r = guarded_read(g, ud, std::chrono::seconds(30));
  const double wall = seconds_since(start), cpu = cpu_seconds() - cpu_before;
  EXPECT_TRUE(r.failed());
  EXPECT_TRUE(r.ibsta & TIMO) << r.cause.message();
  EXPECT_EQ(r.ibcnt, 0);
  EXPECT_EQ(r.cause.message(),
            "reading from the instrument at address 5: no end of message within the time-out");
  EXPECT_GE(wall, 2.9);
  EXPECT_LT(wall, 6.0);
  EXPECT_LT(cpu, 0.25 * wall) << "processor time " << cpu << " s in " << wall << " s";
}

TEST(Vxi11HostileTest, TrickledAnswerIsCutAtTheCallDeadlineAndTheNextCallConnectsAnew) {
  HostileGateway gateway("trickle");
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  Gpib g = gpib_for(gateway.uri());
  std::string why;
  const int ud = up_to_the_hardcopy(g, T3s, &why);
  ASSERT_GT(ud, 0) << why;

  // The call asks the gateway for at most 1 s of waiting and allows 10 s more for the answer
  // to arrive: one byte every 0.5 s would restart a time-out counted from the last byte each
  // time, but not ours.
  const auto start = Clock::now();
  const IbResult r = guarded_read(g, ud, std::chrono::seconds(40));
  const double wall = seconds_since(start);
  EXPECT_TRUE(r.ibsta & TIMO) << r.cause.message();
  EXPECT_EQ(r.ibcnt, 0);
  EXPECT_EQ(r.cause.message(),
            "reading from the instrument at address 5: the gateway 127.0.0.1 gave no whole "
            "answer within 11 s");
  EXPECT_GE(wall, 10.5);
  EXPECT_LT(wall, 14.0);

  // The cut connection is not used again: a new one carries the clear and a fresh "ID?".
  const IbResult cleared = g.ibclr(ud);
  EXPECT_FALSE(cleared.failed()) << cleared.cause.message();
  ASSERT_FALSE(g.ibwrt(ud, "ID?").failed());
  std::array<std::uint8_t, 40> id{};
  const IbResult answered = g.ibrd(ud, id);
  EXPECT_FALSE(answered.failed()) << answered.cause.message();
  EXPECT_EQ(std::string(id.begin(), id.begin() + 6), "ID TEK");
}

// An error code in the device_read reply, as the read reports it: the document's words with
// the number, and the Status code (with the iberr that follows) of what went wrong.
TEST(Vxi11HostileTest, ErrorCodesOfTheGatewayAreToldInWords) {
  using Code = Status::Code;
  const struct {
    long long error;
    Code code;
    int iberr;
    const char* detail;
  } cases[] = {
      {1, Code::kInvalid, EARG, "the gateway answered error 1: syntax error"},
      {3, Code::kNoListener, ENOL, "no device at that address (error 3: device not accessible)"},
      {4, Code::kIoError, EDVR, "the gateway answered error 4: invalid link identifier"},
      {5, Code::kInvalid, EARG, "the gateway answered error 5: parameter error"},
      {9, Code::kUnavailable, EDVR, "the gateway answered error 9: out of resources"},
      {11, Code::kUnavailable, EDVR,
       "the gateway answered error 11: device locked by another link"},
      {15, Code::kTimeout, EABO, "no end of message within the time-out"},
      {17, Code::kIoError, EDVR, "the gateway answered error 17: I/O error"},
      {21, Code::kNoListener, ENOL, "no device at that address (error 21: invalid address)"},
      {23, Code::kAborted, EDVR, "the gateway answered error 23: abort"},
      {42, Code::kIoError, EDVR, "the gateway answered error 42: unknown error"},
      // The code is a signed 32-bit number: the word 0xFFFFFFFF is -1, however it is sent.
      {-1, Code::kIoError, EDVR, "the gateway answered error -1: unknown error"},
      {0xFFFFFFFFLL, Code::kIoError, EDVR, "the gateway answered error -1: unknown error"},
      {0x8000000BLL, Code::kIoError, EDVR, "the gateway answered error -2147483637: unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    HostileGateway gateway("error=" + std::to_string(c.error));
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    Gpib g = gpib_for(gateway.uri());
    std::string why;
    const int ud = up_to_the_hardcopy(g, T1s, &why);
    ASSERT_GT(ud, 0) << why;
    std::array<std::uint8_t, 4096> buffer{};
    const IbResult r = g.ibrd(ud, buffer);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.cause.code(), c.code);
    EXPECT_EQ(r.iberr, c.iberr);
    EXPECT_EQ((r.ibsta & TIMO) != 0, c.code == Code::kTimeout);
    EXPECT_EQ(r.ibcnt, 0);
    EXPECT_EQ(r.cause.message(),
              std::string("reading from the instrument at address 5: ") + c.detail);
  }
}

// A link the gateway refuses, as the first operation on the device reports it: the code signed
// and named, and what to do about it where the code says more than "no such device".
TEST(Vxi11HostileTest, RefusedLinksAreToldWithWhatToDo) {
  using Code = Status::Code;
  const struct {
    long long error;
    Code code;
    const char* detail;  // after "the gateway refused the link to gpib0,5 "
  } cases[] = {
      {11, Code::kUnavailable,
       "(error 11: device locked by another link); another client holds the lock on that "
       "device; wait until it lets go, or ask whoever uses it to"},
      {1, Code::kInvalid,
       "(error 1: syntax error); the gateway did not take the device name; check it in the URI "
       "(vxi11://host/gpib0 for a gateway, whose devices are gpib0,N; vxi11://host/inst0 for an "
       "instrument that speaks VXI-11 itself)"},
      {29, Code::kIoError,
       "(error 29: channel already established); the gateway says the channel is already "
       "established, so it may still hold the link of an earlier connection; try again in a "
       "moment, or restart the gateway"},
      {3, Code::kNoListener, "(error 3: device not accessible)"},
      {21, Code::kNoListener, "(error 21: invalid address)"},
      {9, Code::kUnavailable,
       "(error 9: out of resources); check the gateway (its status page or log) and try again"},
      {-1, Code::kIoError,
       "(error -1: unknown error); check the gateway (its status page or log) and try again"},
      {0xFFFFFFF5LL, Code::kIoError,
       "(error -11: unknown error); check the gateway (its status page or log) and try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    HostileGateway gateway("whole", {"--link-error=" + std::to_string(c.error)});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    Gpib g = gpib_for(gateway.uri());
    const LinkUp up = link_up(g, 5, T1s);
    ASSERT_GT(up.ud, 0) << up.device.result.cause.message();
    const IbResult r = g.ibclr(up.ud);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.cause.code(), c.code);
    EXPECT_EQ(r.cause.message(),
              gateway.uri() + ": the gateway refused the link to gpib0,5 " + c.detail);
  }
}

// A message the instrument never takes is told as a write, with how much of it went, at the
// device time-out.
TEST(Vxi11HostileTest, WriteThatIsNeverTakenIsToldAsAWrite) {
  HostileGateway gateway("whole", {"--write-timeout"});
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  Gpib g = gpib_for(gateway.uri());
  const LinkUp up = link_up(g, 5, T3s);
  ASSERT_GT(up.ud, 0) << up.device.result.cause.message();
  const auto start = Clock::now();
  IbResult r;
  {
    HangGuard guard(std::chrono::seconds(30), "the write");
    r = g.ibwrt(up.ud, "id?");
  }
  const double wall = seconds_since(start);
  EXPECT_TRUE(r.failed());
  EXPECT_TRUE(r.ibsta & TIMO) << r.cause.message();
  EXPECT_EQ(r.cause.code(), Status::Code::kTimeout);
  EXPECT_EQ(r.cause.message(),
            "writing to the instrument at address 5: the instrument took 0 of the 3 bytes of the "
            "message within the time-out");
  EXPECT_GE(wall, 2.9);
  EXPECT_LT(wall, 8.0);
}

// How a stop is asked for, from a thread of the test's own while the bus waits.
enum class Ask {
  kTerminationFlag,  // request_termination(), as a handler would on another thread
  kBreakFlag,        // request_break() during a BreakableScope
  kSignal,           // a signal to the process, whose handler runs on the waiting thread
};

struct StopCase {
  const char* name;
  const char* mode;
  Ask ask;
  int signal_number;   // for kSignal
  bool breakable;      // the read runs inside a BreakableScope
  const char* detail;  // of the failure
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

extern "C" void note_termination(int signal_number) { request_termination(signal_number); }
extern "C" void note_break(int) { request_break(); }

class Vxi11StopTest : public ::testing::TestWithParam<StopCase> {};

// The child's part: the gateway never answers destroy_link either, so the whole way out, the
// bus's end included, must take under a second from the request.
[[noreturn]] void stop_a_stalled_read(const StopCase& c) {
  std::string failure;
  {
    HostileGateway gateway(c.mode, {"--silent-destroy"});
    if (!gateway.ok()) child_ends(gateway.error());
    for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) signal(s, note_termination);
    signal(SIGINT, note_break);
    std::optional<Gpib> g = gpib_for(gateway.uri());
    const int ud = up_to_the_hardcopy(*g, T100s, &failure);
    if (ud < 0) child_ends(failure);

    Clock::time_point asked;
    std::thread asker([&] {
      // This thread must not take the signal itself: it stays pending for the process.
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      asked = Clock::now();
      if (c.ask == Ask::kTerminationFlag) request_termination(SIGTERM);
      if (c.ask == Ask::kBreakFlag) request_break();
      if (c.ask == Ask::kSignal) kill(getpid(), c.signal_number);
    });
    IbResult r;
    {
      std::optional<BreakableScope> transfer;
      if (c.breakable) transfer.emplace();
      std::array<std::uint8_t, 4096> buffer{};
      r = g->ibrd(ud, buffer);
    }
    asker.join();  // it is done with `asked` well before the read can end
    const double to_return = seconds_since(asked);
    g.reset();
    const double to_end = seconds_since(asked);
    if (r.cause.code() != Status::Code::kAborted || r.cause.detail() != c.detail)
      failure += "the read ended with \"" + r.cause.message() + "\"; ";
    if (to_return >= 1.0) failure += "the read took " + std::to_string(to_return) + " s; ";
    if (to_end >= 1.0) failure += "the end took " + std::to_string(to_end) + " s; ";
  }
  child_ends(failure);
}

TEST_P(Vxi11StopTest, StalledReadAndTheBusEndWithinASecondOfTheRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_a_stalled_read(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11StopTest,
    ::testing::Values(StopCase{"SilentTerminationFlag", "silent", Ask::kTerminationFlag, 0, false,
                               "the program was told to end"},
                      StopCase{"TrickleTerminationFlag", "trickle", Ask::kTerminationFlag, 0, false,
                               "the program was told to end"},
                      StopCase{"ZeroTerminationFlag", "zero", Ask::kTerminationFlag, 0, false,
                               "the program was told to end"},
                      StopCase{"SilentSigterm", "silent", Ask::kSignal, SIGTERM, false,
                               "the program was told to end"},
                      StopCase{"TrickleSighup", "trickle", Ask::kSignal, SIGHUP, false,
                               "the program was told to end"},
                      StopCase{"SilentSigusr1", "silent", Ask::kSignal, SIGUSR1, false,
                               "the program was told to end"},
                      StopCase{"ZeroSigterm", "zero", Ask::kSignal, SIGTERM, false,
                               "the program was told to end"},
                      StopCase{"SilentBreakInATransfer", "silent", Ask::kBreakFlag, 0, true,
                               "stopped by Ctrl-C"},
                      StopCase{"SilentSigintInATransfer", "silent", Ask::kSignal, SIGINT, true,
                               "stopped by Ctrl-C"}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside a transfer a break waits for the next line input: the read goes on to its time-out.
// The gateway answers at once with nothing, so the signals come both between calls and during
// one, where they stay pending.
[[noreturn]] void break_outside_a_transfer() {
  std::string failure;
  {
    HostileGateway gateway("zero");
    if (!gateway.ok()) child_ends(gateway.error());
    signal(SIGINT, note_break);
    Gpib g = gpib_for(gateway.uri());
    const int ud = up_to_the_hardcopy(g, T3s, &failure);
    if (ud < 0) child_ends(failure);
    std::thread asker([] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGINT);
      }
    });
    const auto start = Clock::now();
    const IbResult r = guarded_read(g, ud, std::chrono::seconds(30));
    const double wall = seconds_since(start);
    asker.join();
    if (!(r.ibsta & TIMO)) failure += "the read ended with \"" + r.cause.message() + "\"; ";
    if (wall < 2.9) failure += "the read took only " + std::to_string(wall) + " s; ";
    if (!take_break()) failure += "the break was lost; ";
  }
  child_ends(failure);
}

TEST(Vxi11HostileTest, SigintOutsideATransferDoesNotEndTheRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(break_outside_a_transfer(), ::testing::ExitedWithCode(0), "");
}

// Links to gpib0 (the interface clear), gpib0,1 (DEV1's clear) and gpib0,5, none of which the
// gateway lets go; the stop comes while no call is under way.
[[noreturn]] void end_after_a_stop() {
  std::string failure;
  {
    HostileGateway gateway("whole", {"--silent-destroy"});
    if (!gateway.ok()) child_ends(gateway.error());
    std::optional<Gpib> g = gpib_for(gateway.uri());
    if (up_to_the_hardcopy(*g, T3s, &failure) < 0) child_ends(failure);
    request_termination(SIGTERM);
    const auto asked = Clock::now();
    g.reset();
    const double wall = seconds_since(asked);
    if (wall >= 1.0) failure = "the end took " + std::to_string(wall) + " s";
  }
  child_ends(failure);
}

TEST(Vxi11HostileTest, EndAfterAStopTakesUnderASecondWhenDestroyLinkIsNeverAnswered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_after_a_stop(), ::testing::ExitedWithCode(0), "");
}

TEST(Vxi11HostileTest, EndWithoutAStopIsBoundedWhenDestroyLinkIsNeverAnswered) {
  HostileGateway gateway("whole", {"--silent-destroy"});
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  std::optional<Gpib> g = gpib_for(gateway.uri());
  std::string why;
  ASSERT_GT(up_to_the_hardcopy(*g, T3s, &why), 0) << why;
  const auto start = Clock::now();
  g.reset();
  EXPECT_LT(seconds_since(start), 3.5);  // 2 s for all the links together
}

}  // namespace
}  // namespace harkopix::gpib
