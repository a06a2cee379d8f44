// The ni488 back end over a real shared library loaded with dlopen: the fake NI-488 library
// built with the tests (tests/fake_ni488), which serves the simulated scope the way linux-gpib
// serves a bus. Each test runs against both builds of it: linux-gpib's function names, and
// only NI's newer names (ibfindA, ibconfig, ThreadIbcntl).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/stop_request.h"
#include "console/stderr_capture.h"
#include "gpib/backend_settings.h"
#include "gpib/driver_factory.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "test_support.h"

namespace harkopix::gpib {
namespace {

using ::harkopix::testing::file_bytes;
using ::harkopix::testing::gpib_for;
using ::harkopix::testing::link_up;
using ::harkopix::testing::LinkUp;
using ::harkopix::testing::TempDir;

// The link-up as the program makes it, with the device time-out `timeout_code`, to address
// `address`; returns the device descriptor.
int open_link(Gpib& g, int timeout_code = T100s, int address = 1) {
  const LinkUp up = link_up(g, address, timeout_code);
  EXPECT_GE(up.board.ud, 0) << up.board.result.cause.message();
  EXPECT_FALSE(up.sic.failed());
  EXPECT_GT(up.ud, 0);
  EXPECT_FALSE(up.tmo.failed());
  EXPECT_FALSE(up.clr.failed());
  EXPECT_FALSE(up.pad.failed());
  return up.ud;
}

// Sets up a hardcopy and receives it into `file`, as a capture from the menu does.
IbResult capture(Gpib& g, const std::string& suffixes, const std::filesystem::path& file,
                 int timeout_code = T100s) {
  const int ud = open_link(g, timeout_code, 3);
  EXPECT_FALSE(g.ibwrt(ud, std::string(workflow::kSetUpCommand) + suffixes).failed());
  EXPECT_FALSE(g.ibwrt(ud, "COPY START").failed());
  return g.ibrdf(ud, file);
}

// capture() of a hardcopy without settings, and how long it took.
struct TimedCapture {
  IbResult r;
  std::chrono::steady_clock::duration took;
};
TimedCapture timed_capture(Gpib& g, const std::filesystem::path& file, int timeout_code) {
  const auto start = std::chrono::steady_clock::now();
  IbResult r = capture(g, "", file, timeout_code);
  return {r, std::chrono::steady_clock::now() - start};
}

class Ni488Test : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { clear_env(); }
  void TearDown() override { clear_env(); }
  static void clear_env() {
    unsetenv("FAKE_NI488_BOARD");
    unsetenv("FAKE_NI488_DEVICE");
    unsetenv("FAKE_NI488_SIM");
    unsetenv("FAKE_NI488_WRITE_LIMIT");
    unsetenv("FAKE_NI488_TRACE");
    unsetenv("FAKE_NI488_EMPTY_READS");
    unsetenv("FAKE_NI488_LOG");
    unsetenv("FAKE_NI488_STDERR");
    unsetenv("FAKE_NI488_STDERR_REPEAT");
    unsetenv("FAKE_NI488_FAULT");
  }
  bool linux_gpib() const { return std::string(GetParam()) == FAKE_NI488_LIBRARY; }
  static void set_sim(const char* options) { setenv("FAKE_NI488_SIM", options, 1); }

  std::string uri() const { return std::string("ni488:") + GetParam(); }
  Gpib gpib() const { return gpib_for(uri()); }
};

INSTANTIATE_TEST_SUITE_P(Libraries, Ni488Test,
                         ::testing::Values(FAKE_NI488_LIBRARY, FAKE_NI488_NI_LIBRARY),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "LinuxGpibNames" : "NiNames");
                         });

TEST_P(Ni488Test, IdentificationRoundTrip) {
  Gpib g = gpib();
  const int ud = open_link(g);
  ASSERT_FALSE(g.ibpad(ud, 7).failed());
  IbResult w = g.ibwrt(ud, "id?");
  ASSERT_FALSE(w.failed()) << w.cause.message();
  EXPECT_EQ(w.ibcnt, 3);

  std::array<std::uint8_t, 40> buf;
  buf.fill(' ');
  IbResult r = g.ibrd(ud, buf);
  ASSERT_FALSE(r.failed()) << r.cause.message();
  EXPECT_TRUE(r.ibsta & END);
  const std::string reply = "ID TEK/11801B,V2.3,FV:1.0";
  EXPECT_EQ(r.ibcnt, static_cast<long>(reply.size()));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), reply + std::string(40 - reply.size(), ' '));
}

TEST_P(Ni488Test, ReplyLongerThanTheBufferIsCutAndTheRestFollows) {
  // The id option arrives percent-decoded, so '&' and ',' can be part of the reply.
  const std::string reply = "ID TEK/11801C,V1.0&more,FV:1.0,0123456789012345678901234567890";
  set_sim("id=ID%20TEK/11801C,V1.0%26more,FV:1.0,0123456789012345678901234567890");
  Gpib g = gpib();
  const int ud = open_link(g);
  ASSERT_FALSE(g.ibwrt(ud, "ID?").failed());
  std::array<std::uint8_t, 40> buf;
  buf.fill(' ');
  IbResult first = g.ibrd(ud, buf);
  ASSERT_FALSE(first.failed()) << first.cause.message();
  EXPECT_EQ(first.ibcnt, 40);
  EXPECT_FALSE(first.ibsta & END);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), reply.substr(0, 40));
  IbResult rest = g.ibrd(ud, buf);
  ASSERT_FALSE(rest.failed()) << rest.cause.message();
  EXPECT_TRUE(rest.ibsta & END);
  EXPECT_EQ(rest.ibcnt, static_cast<long>(reply.size() - 40));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + rest.ibcnt), reply.substr(40));
}

// The hardcopy through the library must be byte for byte what the in-process simulated scope
// gives for the same settings; the size option pads it past several blocks.
TEST_P(Ni488Test, HardcopyMatchesTheSimBackEnd) {
  struct Case {
    const char* suffixes;
    const char* name;
  };
  for (const Case& c : {Case{";BITM DIR:HOR;BITM FORM:HIRES", "HOR.TIF"},
                        Case{";BITM DIR:VERT;BITM FORM:SCREEN", "VERT.TIF"}}) {
    SCOPED_TRACE(c.suffixes);
    TempDir dir;
    Gpib sim = gpib_for("sim?size=100001");
    IbResult expected = capture(sim, c.suffixes, dir.path() / "sim.tif");
    ASSERT_FALSE(expected.failed()) << expected.cause.message();

    set_sim("size=100001");
    const std::filesystem::path file = dir.path() / c.name;
    std::ofstream(file) << "an older file, longer than nothing, that must not stay in front";
    Gpib g = gpib();
    IbResult r = capture(g, c.suffixes, file);
    ASSERT_FALSE(r.failed()) << r.cause.message();
    EXPECT_TRUE(r.ibsta & END);
    const std::string want = file_bytes(dir.path() / "sim.tif");
    EXPECT_EQ(r.ibcnt, static_cast<long>(want.size()));
    EXPECT_GT(want.size(), 3u * 16 * 1024);
    EXPECT_TRUE(file_bytes(file) == want) << "the hardcopy differs from the sim back end's";
  }
}

TEST_P(Ni488Test, NoListenerIsEnol) {
  set_sim("fault=noreply");
  Gpib g = gpib();
  FindResult board = g.ibfind("GPIB0");
  ASSERT_GE(board.ud, 0);
  const int ud = g.ibfind("DEV1").ud;
  ASSERT_GT(ud, 0);
  IbResult c = g.ibclr(ud);
  EXPECT_TRUE(c.failed());
  EXPECT_EQ(c.iberr, ENOL);
  EXPECT_EQ(c.cause.message(), "clearing the device: no listener on the bus (iberr ENOL)");
  IbResult w = g.ibwrt(ud, "id?");
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.iberr, ENOL);
  EXPECT_EQ(w.ibcnt, 0);
  EXPECT_EQ(w.cause.code(), Status::Code::kNoListener);
  EXPECT_EQ(w.cause.message(), "writing to the device: no listener on the bus (iberr ENOL)");
}

TEST_P(Ni488Test, AddressAndTimeOutReachTheLibrary) {
  set_sim("pad=5");
  Gpib g = gpib();
  ASSERT_GE(g.ibfind("GPIB0").ud, 0);
  const int ud = g.ibfind("DEV1").ud;
  ASSERT_GT(ud, 0);
  // The device is configured at address 1, where nothing listens, until ibpad moves it.
  EXPECT_EQ(g.ibclr(ud).iberr, ENOL);
  ASSERT_FALSE(g.ibpad(ud, 4).failed());
  EXPECT_EQ(g.ibwrt(ud, "id?").iberr, ENOL);
  ASSERT_FALSE(g.ibpad(ud, 5).failed());
  EXPECT_FALSE(g.ibwrt(ud, "id?").failed());

  IbResult bad_pad = g.ibpad(ud, 31);
  EXPECT_EQ(bad_pad.iberr, EARG);
  EXPECT_EQ(bad_pad.cause.message(),
            "setting the primary address: the value is not accepted (iberr EARG)");
  IbResult bad_tmo = g.ibtmo(ud, 18);
  EXPECT_EQ(bad_tmo.iberr, EARG);
  EXPECT_EQ(bad_tmo.cause.code(), Status::Code::kInvalid);
  EXPECT_EQ(bad_tmo.cause.message(),
            "setting the time-out: the value is not accepted (iberr EARG)");
}

// The time-out code set through ibtmo (or ibconfig) is the one the library waits by: a
// hardcopy due after 300 ms is a time-out under T30ms and arrives under T1s.
TEST_P(Ni488Test, TimeOutCodeBoundsTheWait) {
  set_sim("delay=0.3");
  Gpib g = gpib();
  const int ud = open_link(g);
  ASSERT_FALSE(g.ibtmo(ud, T30ms).failed());
  ASSERT_FALSE(g.ibwrt(ud, "COPY START").failed());
  std::array<std::uint8_t, 40> buf{};
  const auto start = std::chrono::steady_clock::now();
  IbResult early = g.ibrd(ud, buf);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(early.ibsta & TIMO);
  EXPECT_EQ(early.ibcnt, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  EXPECT_LT(waited, std::chrono::milliseconds(280));

  ASSERT_FALSE(g.ibtmo(ud, T1s).failed());
  IbResult later = g.ibrd(ud, buf);
  EXPECT_FALSE(later.failed()) << later.cause.message();
  EXPECT_EQ(later.ibcnt, 40);
}

// A device that stops sending is a time-out once the device time-out has passed; the back end
// must turn TIMO into kTimeout and keep the count of what did arrive.
TEST_P(Ni488Test, TimeOutIsTimoWithEabo) {
  struct Case {
    const char* fault;
    bool part_arrives;
  };
  for (const Case& c : {Case{"fault=timeout", true}, Case{"fault=silent", false}}) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    Gpib sim = gpib_for(std::string("sim?") + c.fault);
    const long sent = capture(sim, "", dir.path() / "sim.tif").ibcnt;
    EXPECT_EQ(sent > 0, c.part_arrives);

    set_sim(c.fault);
    Gpib g = gpib();
    const auto [r, took] = timed_capture(g, dir.path() / "X.TIF", T300ms);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(r.failed());
    EXPECT_TRUE(r.ibsta & TIMO);
    EXPECT_EQ(r.iberr, EABO);
    EXPECT_EQ(r.ibcnt, sent);
    EXPECT_EQ(r.cause.code(), Status::Code::kTimeout);
    EXPECT_EQ(r.cause.message(),
              "reading from the device: no answer within the device time-out (iberr EABO)");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "X.TIF"));
  }
}

// The library is never left to block past a second: a device time-out of 3 s is made of
// shorter calls and still ends at its deadline, with the library's TIMO.
TEST_P(Ni488Test, StalledReadEndsAtTheDeviceTimeOut) {
  set_sim("fault=silent");
  Gpib g = gpib();
  TempDir dir;
  const auto [r, took] = timed_capture(g, dir.path() / "X.TIF", T3s);
  EXPECT_TRUE(r.ibsta & TIMO) << r.cause.message();
  EXPECT_EQ(r.ibcnt, 0);
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  EXPECT_TRUE(dir.empty());
}

// A driver that answers a read at once with nothing (no bytes, no END, no error) does not
// keep the read-to-file operation going for ever: it is a time-out at the device time-out.
TEST_P(Ni488Test, EmptyRepliesCountAgainstTheTimeOut) {
  setenv("FAKE_NI488_EMPTY_READS", "1", 1);
  set_sim("fault=silent");
  Gpib g = gpib();
  TempDir dir;
  const auto [r, took] = timed_capture(g, dir.path() / "X.TIF", T1s);
  EXPECT_TRUE(r.ibsta & TIMO);
  EXPECT_EQ(r.ibcnt, 0);
  EXPECT_EQ(r.cause.message(),
            "reading from the device: the driver gave neither bytes nor an end of message "
            "within the device time-out");
  EXPECT_GE(took, std::chrono::milliseconds(950));  // the last few ms may be left unused
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_TRUE(dir.empty());
}

// A stalled read under the program's 100 s time-out ends within a second of a request to stop:
// a termination, or a break while the transfer is breakable. Each in a child process, since
// a termination cannot be taken back.
TEST_P(Ni488Test, StopRequestEndsAStalledReadWithinASecond) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*ask)();
    const char* detail;
  };
  const Case cases[] = {
      {"termination", [] { request_termination(SIGTERM); }, "the program was told to end"},
      {"break", [] { request_break(); }, "stopped by Ctrl-C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          set_sim("fault=silent");
          Gpib g = gpib();
          TempDir dir;
          BreakableScope breakable;
          std::chrono::steady_clock::time_point asked;
          std::thread asker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            asked = std::chrono::steady_clock::now();
            c.ask();
          });
          IbResult r = capture(g, "", dir.path() / "X.TIF");
          const auto ended = std::chrono::steady_clock::now();
          asker.join();
          const bool ok = r.failed() && r.cause.code() == Status::Code::kAborted &&
                          r.cause.detail() == c.detail && dir.empty() &&
                          ended - asked < std::chrono::milliseconds(1800);
          if (!ok)
            std::fprintf(
                stderr, "%s after %lld ms\n", r.cause.message().c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked).count()));
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A listener that takes a message in pieces: each write goes on with the bytes the library
// did not send, so the scope sees "id?" once and whole.
TEST_P(Ni488Test, TimedOutWriteGoesOnWithTheRest) {
  setenv("FAKE_NI488_WRITE_LIMIT", "2", 1);
  Gpib g = gpib();
  const int ud = open_link(g);
  IbResult w = g.ibwrt(ud, "id?");
  ASSERT_FALSE(w.failed()) << w.cause.message();
  EXPECT_EQ(w.ibcnt, 3);
  std::array<std::uint8_t, 40> buf{};
  IbResult r = g.ibrd(ud, buf);
  ASSERT_FALSE(r.failed()) << r.cause.message();
  EXPECT_TRUE(r.ibsta & END);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.ibcnt), "ID TEK/11801B,V2.3,FV:1.0");
}

// The library is told a time-out only when the slice it needs changes: once for all device
// time-outs of a second and more, again for a shorter one, and never per call.
TEST_P(Ni488Test, LibraryTimeOutIsSetOnlyWhenItChanges) {
  TempDir dir;
  const std::string trace = (dir.path() / "trace").string();
  setenv("FAKE_NI488_TRACE", trace.c_str(), 1);
  set_sim("fault=silent");
  Gpib g = gpib();
  const int ud = open_link(g, T100s);  // T1s
  std::array<std::uint8_t, 40> buf{};
  ASSERT_FALSE(g.ibwrt(ud, "id?").failed());
  ASSERT_FALSE(g.ibrd(ud, buf).failed());
  ASSERT_FALSE(g.ibtmo(ud, T3s).failed());  // still T1s
  ASSERT_FALSE(g.ibwrt(ud, "id?").failed());
  ASSERT_FALSE(g.ibrd(ud, buf).failed());
  ASSERT_FALSE(g.ibtmo(ud, T100ms).failed());  // T100ms
  EXPECT_TRUE(g.ibrd(ud, buf).ibsta & TIMO);
  EXPECT_TRUE(g.ibrd(ud, buf).ibsta & TIMO);
  ASSERT_FALSE(g.ibtmo(ud, TNONE).failed());  // T1s
  EXPECT_EQ(file_bytes(trace), "ibtmo 11\nibtmo 9\nibtmo 11\n");
}

TEST_P(Ni488Test, NamesMissingFromTheConfiguration) {
  const std::string not_configured =
      ": the name is not configured in the driver's configuration (linux-gpib: /etc/gpib.conf "
      "or the file named by IB_CONFIG), or its board cannot be opened (iberr EDVR)";
  {
    setenv("FAKE_NI488_BOARD", "gpib0", 1);  // names are case-sensitive, as in linux-gpib
    Gpib g = gpib();
    FindResult f = g.ibfind("GPIB0");
    EXPECT_EQ(f.ud, -1);
    EXPECT_TRUE(f.result.failed());
    EXPECT_EQ(f.result.iberr, EDVR);
    EXPECT_EQ(f.result.cause.code(), Status::Code::kNotFound);
    EXPECT_EQ(f.result.cause.message(), "finding GPIB0" + not_configured);
  }
  {
    setenv("FAKE_NI488_BOARD", "GPIB0", 1);
    setenv("FAKE_NI488_DEVICE", "SCOPE", 1);
    Gpib g = gpib();
    ASSERT_GE(g.ibfind("GPIB0").ud, 0);
    FindResult f = g.ibfind("DEV1");
    EXPECT_EQ(f.ud, -1);
    EXPECT_EQ(f.result.iberr, EDVR);
    EXPECT_EQ(f.result.cause.code(), Status::Code::kNotFound);
    EXPECT_EQ(f.result.cause.message(), "finding DEV1" + not_configured);
  }
}

// The library writes to the real standard error, which is captured as the terminal console
// captures it; the find's cause is worded from what it said there. Only linux-gpib's lines are
// read: the NI build's failures keep the words of the codes.
TEST_P(Ni488Test, FailedFindsAreWordedFromWhatTheLibrarySaid) {
  const std::string old_words =
      ": the name is not configured in the driver's configuration (linux-gpib: /etc/gpib.conf "
      "or the file named by IB_CONFIG), or its board cannot be opened (iberr EDVR";
  const struct {
    const char* fault;
    const char* board;
    Status::Code code;
    std::string linux_gpib;
    std::string ni;
  } rows[] = {
      {"no-device-file", "GPIB0", Status::Code::kNotFound,
       ": the linux-gpib kernel driver is not loaded or gpib_config has not been run (no "
       "/dev/gpib0): load the board's driver module, then run gpib_config (iberr EDVR, system "
       "error 2: No such file or directory)",
       old_words + ", system error 2: No such file or directory)"},
      {"denied", "GPIB0", Status::Code::kPermission,
       ": permission denied on /dev/gpib0: add the user to the group that owns it (often gpib), "
       "then log in again (iberr EDVR, system error 13: Permission denied)",
       old_words + ", system error 13: Permission denied)"},
      {"no-config", "GPIB0", Status::Code::kNotFound,
       ": no /etc/gpib.conf (or the file IB_CONFIG names): write one that names board GPIB0 "
       "(iberr EDVR)",
       old_words + ")"},
      {"", "gpib0", Status::Code::kNotFound,
       ": GPIB0 is not named in /etc/gpib.conf (or the file IB_CONFIG names): name it there as "
       "name = \"GPIB0\" (names are case-sensitive) (iberr EDVR)",
       old_words + ")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    setenv("FAKE_NI488_FAULT", row.fault, 1);
    setenv("FAKE_NI488_BOARD", row.board, 1);
    std::unique_ptr<StderrCapture> capture;
    ASSERT_TRUE(StderrCapture::start(STDERR_FILENO, &capture).is_ok());
    Gpib g = gpib();
    g.set_diagnostics(capture.get());
    FindResult f = g.ibfind("GPIB0");
    EXPECT_EQ(f.ud, -1);
    EXPECT_EQ(f.result.iberr, EDVR);
    EXPECT_EQ(f.result.ibcnt, 0);
    EXPECT_EQ(f.result.cause.message(), "finding GPIB0" + (linux_gpib() ? row.linux_gpib : row.ni));
    if (linux_gpib()) {
      EXPECT_EQ(f.result.cause.code(), row.code);
    }
    EXPECT_EQ(g.library_name(), linux_gpib() ? "linux-gpib" : "");
    capture->finish();
  }
}

// The bus log, in harkopix-scope's form, of a link-up and an identification: an event for
// each call that reaches the bus, at the address it went to.
TEST_P(Ni488Test, BusLogHasALineForEachEvent) {
  TempDir dir;
  const std::filesystem::path log = dir.path() / "bus.log";
  setenv("FAKE_NI488_LOG", log.c_str(), 1);
  set_sim("pad=7");
  Gpib g = gpib();
  const LinkUp up = link_up(g, 7);
  ASSERT_GT(up.ud, 0);
  ASSERT_FALSE(g.ibclr(up.ud).failed());
  ASSERT_FALSE(g.ibwrt(up.ud, "id?").failed());
  std::array<std::uint8_t, 40> buf{};
  ASSERT_FALSE(g.ibrd(up.ud, buf).failed());
  // Bytes outside printable ASCII by their number, and no more than 60 of them.
  const std::string odd = std::string("\x01\\ \xff\n") + std::string(70, 'z');
  g.ibwrt(up.ud, odd);
  EXPECT_EQ(file_bytes(log),
            "ifc\nclear 1\nclear 7\nwrite 7 id?\nread 7\nwrite 7 \\x01\\ \\xff\\x0a" +
                std::string(55, 'z') + "\n");
}

// With EDVR the library leaves a system error code in ibcnt: it must reach the message and
// never be taken for a count of bytes (the read-to-file operation would store that many).
TEST_P(Ni488Test, EdvrCountIsASystemErrorNotBytes) {
  std::unique_ptr<Driver> driver;
  InterfaceUri u;
  ASSERT_TRUE(parse_interface_uri(uri(), &u).is_ok());
  ASSERT_TRUE(make_ni488_driver(u, &driver).is_ok());
  IbResult found;
  ASSERT_GE(driver->find("GPIB0", found), 0);
  std::array<std::uint8_t, 40> buf{};
  IbResult r = driver->rd(12345, buf);
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.iberr, EDVR);
  EXPECT_EQ(r.ibcnt, 0);
  EXPECT_EQ(r.cause.message(),
            "reading from the device: the driver failed or the descriptor is not open (iberr "
            "EDVR, system error 22: Invalid argument)");
}

TEST(Ni488LoadTest, NoSuchLibraryIsReportedWithTheLoaderText) {
  Gpib g = gpib_for("ni488:/no/such/lib.so");
  FindResult f = g.ibfind("GPIB0");
  EXPECT_EQ(f.ud, -1);
  EXPECT_TRUE(f.result.failed());
  EXPECT_EQ(f.result.cause.code(), Status::Code::kNotFound);
  EXPECT_EQ(f.result.cause.message(),
            "interface \"ni488:/no/such/lib.so\": cannot load /no/such/lib.so: cannot open shared "
            "object file: No such file or directory");
  // Calls after the failed find fail in words instead of reaching into nothing.
  IbResult s = g.ibsic(0);
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.cause.message(), "GPIB call: the NI-488 library is not loaded");
}

TEST(Ni488LoadTest, LibraryWithoutTheFunctionsNamesTheMissingOne) {
  // The C++ runtime is a library that is surely there and has no NI-488 functions.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::terminate), &info), 0);
  const std::string path = info.dli_fname;
  ASSERT_NE(path.find('/'), std::string::npos) << path;
  Gpib g = gpib_for("ni488:" + path);
  FindResult f = g.ibfind("GPIB0");
  EXPECT_EQ(f.ud, -1);
  EXPECT_EQ(f.result.cause.code(), Status::Code::kUnavailable);
  EXPECT_EQ(f.result.cause.message(),
            "interface \"ni488:" + path + "\": " + path + " has no function ibfind or ibfindA");
}

TEST(Ni488LoadTest, SearchListIsNamedWhenNoLibraryIsInstalled) {
  for (const char* name : {"libgpib.so.0", "libni4882.so", "libgpibapi.so.2", "libgpibapi.so"}) {
    if (void* h = dlopen(name, RTLD_LAZY)) {
      dlclose(h);
      GTEST_SKIP() << name << " is installed here";
    }
  }
  Gpib g = gpib_for("ni488");
  FindResult f = g.ibfind("GPIB0");
  EXPECT_EQ(f.ud, -1);
  EXPECT_EQ(f.result.cause.code(), Status::Code::kNotFound);
  EXPECT_EQ(f.result.cause.message(),
            "interface \"ni488\": no NI-488 library found (tried libgpib.so.0, libni4882.so, "
            "libgpibapi.so.2, libgpibapi.so)");
}

TEST(Ni488SettingsTest, UriTable) {
  struct Case {
    const char* uri;
    const char* result;  // the library's path, "" to search; or the message of the failure
  };
  const Case cases[] = {
      {"ni488", ""},
      {"ni488:/usr/local/lib/libgpib.so.0", "/usr/local/lib/libgpib.so.0"},
      {"NI488:./libgpib.so.0", "./libgpib.so.0"},
      {"ni488://host/lib.so",
       "interface \"ni488://host/lib.so\": ni488 takes no host, only the path of a library: "
       "ni488:/usr/local/lib/libgpib.so.0"},
      {"ni488:libgpib.so.0",
       "interface \"ni488:libgpib.so.0\": the library must be given by its path, with a '/': "
       "ni488:/usr/local/lib/libgpib.so.0 (plain \"ni488\" searches)"},
      {"ni488?board=1",
       "interface \"ni488?board=1\": unknown option \"board\" (this interface takes none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    InterfaceUri u;
    ASSERT_TRUE(parse_interface_uri(c.uri, &u).is_ok());
    Ni488Settings settings{"untouched", "untouched"};
    const Status s = parse_ni488_settings(u, &settings);
    const Ni488Settings expected =
        s.is_ok() ? Ni488Settings{c.uri, c.result} : Ni488Settings{"untouched", "untouched"};
    EXPECT_TRUE(settings == expected) << settings.uri << " " << settings.library;
    if (!s.is_ok()) {
      EXPECT_EQ(s.code(), Status::Code::kInvalid);
      EXPECT_EQ(s.message(), c.result);
    }
    // The maker gives a driver exactly for what parses, and the parser's word otherwise.
    std::unique_ptr<Driver> driver;
    const Status made = make_ni488_driver(u, &driver);
    EXPECT_EQ(made.message(), s.message());
    EXPECT_EQ(driver != nullptr, s.is_ok());
  }
}

}  // namespace
}  // namespace harkopix::gpib
