// The NI-488 operations over the in-process simulated scope: descriptors, status words and the
// read-to-file operation's promise that a file appears whole or not at all; and the settings
// a sim URI gives.
#include "gpib/bus_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "gpib/backend_settings.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "settings_table.h"
#include "test_support.h"

namespace harkopix::gpib {
namespace {

using ::harkopix::testing::file_bytes;
using ::harkopix::testing::gpib_for;
using ::harkopix::testing::TempDir;

TEST(GpibSimTest, IdentificationRoundTrip) {
  Gpib g = gpib_for("sim");
  FindResult board = g.ibfind("GPIB0");
  ASSERT_GE(board.ud, 0);
  EXPECT_FALSE(g.ibsic(board.ud).failed());
  FindResult dev = g.ibfind("DEV1");
  ASSERT_GT(dev.ud, 0);
  EXPECT_FALSE(g.ibtmo(dev.ud, T100s).failed());
  EXPECT_FALSE(g.ibclr(dev.ud).failed());
  EXPECT_FALSE(g.ibpad(dev.ud, 7).failed());
  IbResult w = g.ibwrt(dev.ud, "id?");
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.ibcnt, 3);
  std::array<std::uint8_t, 40> buf;
  buf.fill(' ');
  IbResult r = g.ibrd(dev.ud, buf);
  ASSERT_FALSE(r.failed());
  EXPECT_TRUE(r.ibsta & END);
  const std::string reply(buf.begin(), buf.end());
  EXPECT_EQ(reply.substr(0, 15), "ID TEK/11801B,V");
  EXPECT_EQ(reply.size(), 40u);
}

TEST(GpibSimTest, AddressOptionLeavesOtherAddressesWithoutListener) {
  Gpib g = gpib_for("sim?pad=5");
  ASSERT_GE(g.ibfind("GPIB0").ud, 0);
  int ud = g.ibfind("DEV1").ud;
  g.ibpad(ud, 4);
  IbResult w = g.ibwrt(ud, "id?");
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.iberr, ENOL);
  g.ibpad(ud, 5);
  EXPECT_FALSE(g.ibwrt(ud, "id?").failed());
}

TEST(GpibSimTest, MalformedUriIsReportedAtFind) {
  std::map<std::string, std::string> cases = {
      {"sim?fault=bogus", "known faults"},
      {"nosuch:x", "unknown scheme"},
      {"sim?pad=31", "1 to 30"},
      {"prologix://host:99999", "port must be a number"},
  };
  for (const auto& [uri, words] : cases) {
    Gpib g = gpib_for(uri);
    FindResult f = g.ibfind("GPIB0");
    EXPECT_LT(f.ud, 0) << uri;
    EXPECT_NE(f.result.cause.message().find(words), std::string::npos)
        << uri << ": " << f.result.cause.message();
  }
}

// A bus operation's Status as NI-488 status words: what the workflow tells time-outs and a
// missing listener by.
TEST(ResultFromTest, StatusCodeGivesTheIberr) {
  using Code = Status::Code;
  const struct {
    Code code;
    int ibsta;  // besides CMPL and END
    int iberr;
  } cases[] = {
      {Code::kOk, 0, 0},
      {Code::kTimeout, ERR | TIMO, EABO},
      {Code::kNoListener, ERR, ENOL},
      {Code::kInvalid, ERR, EARG},
      {Code::kAborted, ERR, EDVR},
      {Code::kIoError, ERR, EDVR},
      {Code::kUnavailable, ERR, EDVR},
      {Code::kNotFound, ERR, EDVR},
  };
  for (const auto& c : cases) {
    const Status s =
        c.code == Code::kOk ? Status::ok() : Status::with_code(c.code, "reading", "why");
    SCOPED_TRACE(s.message());
    const IbResult r = result_from(s, 7, true);
    EXPECT_EQ(r.ibsta, CMPL | END | c.ibsta);
    EXPECT_EQ(r.iberr, c.iberr);
    EXPECT_EQ(r.ibcnt, 7);
    EXPECT_EQ(r.failed(), c.code != Code::kOk);
    EXPECT_EQ(r.cause.message(), s.message());
  }
}

// The settings a URI gives, in one line, for comparing word for word.
std::string described(const SimSettings& s) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " delay %g rate %g size %llu fault %d", s.delay.count(),
                s.rate, static_cast<unsigned long long>(s.size), static_cast<int>(s.fault));
  std::string presses;
  for (const auto& t : s.presses)
    presses += (presses.empty() ? " press " : ",") + std::to_string(t.count());
  return "pad " + (s.pad ? std::to_string(*s.pad) : std::string("any")) + " id " + s.id_reply +
         numbers + (s.fault_only ? " only " + std::to_string(*s.fault_only) : "") + presses +
         (s.flavour == SimSettings::Flavour::kAr488 ? " ar488" : "");
}

TEST(SimSettingsTest, UriTable) {
  std::string hundred_presses = "sim?press=7", hundred_described = "7.000000";
  for (int i = 1; i < 100; ++i) hundred_presses += ",7", hundred_described += ",7.000000";
  const std::string too_many_presses = hundred_presses + ",7";
  const harkopix::testing::SettingsCase cases[] = {
      {"sim", "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 fault 0"},
      {"sim?pad=30&id=ID%20TEK/X,V1&delay=0.25&rate=1000&size=5000000&fault=endless",
       "pad 30 id ID TEK/X,V1 delay 0.25 rate 1000 size 5000000 fault 7"},
      {"sim?pad=1&fault=timeout&fault=none&pad=2",
       "pad 2 id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 fault 0"},
      {"sim:x",
       "interface \"sim:x\": sim takes no path or host, only options: sim?pad=5&fault=timeout"},
      {"sim://h",
       "interface \"sim://h\": sim takes no path or host, only options: sim?pad=5&fault=timeout"},
      {"sim?fault=bogus",
       "interface \"sim?fault=bogus\": simulated scope option fault=bogus: known faults: noreply, "
       "timeout, short, silent, notek, drop, endless, or none"},
      {"sim?pad=31",
       "interface \"sim?pad=31\": simulated scope option pad=31: the address must be a whole "
       "number from 1 to 30"},
      {"sim?pad=0",
       "interface \"sim?pad=0\": simulated scope option pad=0: the address must be a whole "
       "number from 1 to 30"},
      {"sim?delay=3601",
       "interface \"sim?delay=3601\": simulated scope option delay=3601: the delay must be a "
       "number of seconds from 0 to 3600"},
      {"sim?delay=3600&rate=1000000000&size=1073741824",
       "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 3600 rate 1e+09 size 1073741824 fault 0"},
      {"sim?delay=-1",
       "interface \"sim?delay=-1\": simulated scope option delay=-1: the delay must be a "
       "number of seconds from 0 to 3600"},
      {"sim?delay=nan",
       "interface \"sim?delay=nan\": simulated scope option delay=nan: the delay must be a "
       "number of seconds from 0 to 3600"},
      {"sim?rate=0.5",
       "interface \"sim?rate=0.5\": simulated scope option rate=0.5: the rate must be a number "
       "of bytes per second from 1 to 1000000000"},
      {"sim?rate=1e25",
       "interface \"sim?rate=1e25\": simulated scope option rate=1e25: the rate must be a number "
       "of bytes per second from 1 to 1000000000"},
      {"sim?rate=inf",
       "interface \"sim?rate=inf\": simulated scope option rate=inf: the rate must be a number "
       "of bytes per second from 1 to 1000000000"},
      {"sim?size=-1",
       "interface \"sim?size=-1\": simulated scope option size=-1: the size must be a whole "
       "number of bytes from 0 to 1073741824"},
      {"sim?size=1073741825",
       "interface \"sim?size=1073741825\": simulated scope option size=1073741825: the size "
       "must be a whole number of bytes from 0 to 1073741824"},
      {"sim?size=99999999999999999999",
       "interface \"sim?size=99999999999999999999\": simulated scope option "
       "size=99999999999999999999: the size must be a whole number of bytes from 0 to "
       "1073741824"},
      {"sim?fault=short&fault_only=2",
       "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 fault 3 only 2"},
      {"sim?fault_only=1000000",
       "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 fault 0 only 1000000"},
      {"sim?fault_only=0",
       "interface \"sim?fault_only=0\": simulated scope option fault_only=0: the hardcopy's "
       "number must be a whole number from 1 to 1000000"},
      {"sim?fault_only=1000001",
       "interface \"sim?fault_only=1000001\": simulated scope option fault_only=1000001: the "
       "hardcopy's number must be a whole number from 1 to 1000000"},
      {"sim?fault_only=x",
       "interface \"sim?fault_only=x\": simulated scope option fault_only=x: the hardcopy's "
       "number must be a whole number from 1 to 1000000"},
      {"sim?press=0,1.5,3600",
       "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 fault 0 press "
       "0.000000,1.500000,3600.000000"},
      {"sim?press=5&press=2",
       "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 fault 0 press 2.000000"},
      {hundred_presses.c_str(),
       "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 "
       "fault 0 press " +
           hundred_described},
      {too_many_presses.c_str(),
       "interface \"" + too_many_presses + "\": simulated scope option " +
           too_many_presses.substr(4) +
           ": the presses must be at most 100 numbers of seconds from 0 to 3600, separated by "
           "commas"},
      {"sim?press=3600.5",
       "interface \"sim?press=3600.5\": simulated scope option press=3600.5: the presses must "
       "be at most 100 numbers of seconds from 0 to 3600, separated by commas"},
      {"sim?press=1,,2",
       "interface \"sim?press=1,,2\": simulated scope option press=1,,2: the presses must be "
       "at most 100 numbers of seconds from 0 to 3600, separated by commas"},
      {"sim?press=",
       "interface \"sim?press=\": simulated scope option press=: the presses must be at most "
       "100 numbers of seconds from 0 to 3600, separated by commas"},
      {"sim?press=-1",
       "interface \"sim?press=-1\": simulated scope option press=-1: the presses must be at "
       "most 100 numbers of seconds from 0 to 3600, separated by commas"},
      {"sim?flavour=ar488",
       "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 fault 0 ar488"},
      {"sim?flavour=ar488&flavour=prologix",
       "pad any id ID TEK/11801B,V2.3,FV:1.0 delay 0 rate 0 size 0 fault 0"},
      {"sim?flavour=AR488",
       "interface \"sim?flavour=AR488\": simulated scope option flavour=AR488: known adapters: "
       "prologix or ar488"},
      {"sim?colour=red",
       "interface \"sim?colour=red\": simulated scope option \"colour\": unknown (known: pad, "
       "id, delay, rate, size, fault, fault_only, press, flavour)"},
  };
  SimSettings untouched;
  untouched.id_reply = "untouched";
  untouched.pad = 9;
  harkopix::testing::check_settings_table(std::span(cases), untouched, parse_sim_settings,
                                          described);
}

TEST(GpibSimTest, ReadToFileStoresWholeHardcopy) {
  TempDir dir;
  Gpib g = gpib_for("sim");
  g.ibfind("GPIB0");
  int ud = g.ibfind("DEV1").ud;
  g.ibwrt(ud, "COPY START");
  std::uint64_t seen = 0;
  IbResult r = g.ibrdf(ud, dir.path() / "A.TIF",
                       [&](std::span<const std::uint8_t>, std::uint64_t total) { seen = total; });
  ASSERT_FALSE(r.failed()) << r.cause.message();
  const std::string data = file_bytes(dir.path() / "A.TIF");
  EXPECT_EQ(static_cast<long>(data.size()), r.ibcnt);
  EXPECT_EQ(seen, data.size());
  EXPECT_EQ(data.substr(0, 2), "II");
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(GpibSimTest, FailedReadToFileLeavesEarlierFileUntouched) {
  for (const char* fault : {"timeout", "short", "silent"}) {
    TempDir dir;
    const auto target = dir.path() / "A.TIF";
    std::ofstream(target) << "earlier contents";
    Gpib g = gpib_for(std::string("sim?fault=") + fault);
    g.ibfind("GPIB0");
    int ud = g.ibfind("DEV1").ud;
    g.ibwrt(ud, "COPY START");
    IbResult r = g.ibrdf(ud, target);
    if (std::string(fault) == "short") {
      // The scope ends its message early: the bus cannot tell, the file is what came.
      EXPECT_FALSE(r.failed()) << fault;
      continue;
    }
    EXPECT_TRUE(r.failed()) << fault;
    EXPECT_TRUE(r.ibsta & TIMO) << fault;
    EXPECT_EQ(file_bytes(target), "earlier contents") << fault;
    EXPECT_EQ(dir.entries(), 1u) << fault;
  }
}

TEST(GpibSimTest, ReadToFileIntoMissingDirectoryFailsBeforeReading) {
  Gpib g = gpib_for("sim");
  g.ibfind("GPIB0");
  int ud = g.ibfind("DEV1").ud;
  g.ibwrt(ud, "COPY START");
  IbResult r = g.ibrdf(ud, "/nonexistent-dir/A.TIF");
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.ibcnt, 0);
  EXPECT_EQ(r.cause.code(), Status::Code::kNotFound);
}

}  // namespace
}  // namespace harkopix::gpib
