// The serial back end: its settings, and the back end against harkopix-scope's RS-232 port on a
// pseudo-terminal (--serial-pty) and against tests/peers/hostile_serial.py, each its own
// process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gpib/backend_settings.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "scope_process.h"
#include "settings_table.h"
#include "sim/hardcopy.h"
#include "test_support.h"
#include "workflow/image/hardcopy_check.h"

namespace harkopix::gpib {
namespace {

using ::harkopix::testing::file_bytes;
using ::harkopix::testing::gpib_for;
using ::harkopix::testing::link_up;
using ::harkopix::testing::LinkUp;
using ::harkopix::testing::ScopeProcess;
using ::harkopix::testing::set_up_command;
using ::harkopix::testing::TempDir;
using Clock = std::chrono::steady_clock;

std::string described(const SerialSettings& s) {
  static constexpr const char* kFlow[] = {"none", "xonxoff", "rtscts"};
  static constexpr const char* kEol[] = {"lf", "crlf", "cr"};
  return s.label + " path " + s.path + " baud " + std::to_string(s.baud) + " flow " +
         kFlow[static_cast<int>(s.flow)] + " eol " + kEol[static_cast<int>(s.eol)];
}

TEST(SerialSettingsTest, UriTable) {
  const std::string bad_baud =
      " is not a rate of the scope's port, from 1200 to 38400 (1200, 2400, 4800, 9600, 19200 "
      "or 38400)";
  const std::string no_device = "give the scope's serial device: serial:/dev/ttyUSB0";
  const harkopix::testing::SettingsCase cases[] = {
      {"serial:/dev/ttyUSB0", "serial:/dev/ttyUSB0 path /dev/ttyUSB0 baud 9600 flow none eol lf"},
      {"serial:/dev/ttyS0?baud=19200&flow=rtscts&eol=crlf",
       "serial:/dev/ttyS0 path /dev/ttyS0 baud 19200 flow rtscts eol crlf"},
      {"serial:/dev/ttyS1?baud=1200&flow=xonxoff&eol=cr",
       "serial:/dev/ttyS1 path /dev/ttyS1 baud 1200 flow xonxoff eol cr"},
      {"serial:/dev/ttyS1?baud=38400&flow=none&eol=lf",
       "serial:/dev/ttyS1 path /dev/ttyS1 baud 38400 flow none eol lf"},
      {"serial:/dev/ttyUSB0?baud=600",
       "interface \"serial:/dev/ttyUSB0?baud=600\": baud=600" + bad_baud},
      {"serial:/dev/ttyUSB0?baud=57600",
       "interface \"serial:/dev/ttyUSB0?baud=57600\": baud=57600" + bad_baud},
      {"serial:/dev/ttyUSB0?baud=9601",
       "interface \"serial:/dev/ttyUSB0?baud=9601\": baud=9601" + bad_baud},
      {"serial:/dev/ttyUSB0?baud=", "interface \"serial:/dev/ttyUSB0?baud=\": baud=" + bad_baud},
      {"serial:/dev/ttyUSB0?flow=dtrdsr",
       "interface \"serial:/dev/ttyUSB0?flow=dtrdsr\": flow=dtrdsr is not none, xonxoff or "
       "rtscts"},
      {"serial:/dev/ttyUSB0?eol=lfcr",
       "interface \"serial:/dev/ttyUSB0?eol=lfcr\": eol=lfcr is not lf, crlf or cr"},
      {"serial:/dev/ttyUSB0?parity=even",
       "interface \"serial:/dev/ttyUSB0?parity=even\": unknown option \"parity\" (known: baud, "
       "flow, eol)"},
      {"serial:", "interface \"serial:\": " + no_device},
      {"serial:ttyUSB0", "interface \"serial:ttyUSB0\": " + no_device},
      {"serial://host/dev/ttyUSB0", "interface \"serial://host/dev/ttyUSB0\": " + no_device},
  };
  SerialSettings untouched;
  untouched.path = untouched.label = "untouched";
  untouched.baud = 1;
  harkopix::testing::check_settings_table(std::span(cases), untouched, parse_serial_settings,
                                          described);
}

std::vector<std::uint8_t> hardcopy_of(sim::HardcopySettings settings) {
  auto source = sim::make_hardcopy(settings, 0);
  std::vector<std::uint8_t> bytes(source->size());
  EXPECT_EQ(source->read(bytes), bytes.size());
  return bytes;
}

std::string serial_pty(const ScopeProcess& peer) {
  for (const std::string& line : peer.lines())
    if (line.starts_with("serial-pty ")) return line.substr(11);
  return {};
}

// The link-up the program makes, then the message of one reply.
struct SerialLink {
  explicit SerialLink(const std::string& uri, int timeout_code = T10s)
      : gpib(gpib_for(uri)), up(link_up(gpib, 1, timeout_code)) {}
  std::string query(const std::string& command) {
    std::vector<std::uint8_t> buffer(256);
    const IbResult w = gpib.ibwrt(up.ud, command);
    EXPECT_FALSE(w.failed()) << w.cause.message();
    const IbResult r = gpib.ibrd(up.ud, buffer);
    EXPECT_FALSE(r.failed()) << r.cause.message();
    EXPECT_TRUE(r.ibsta & END);
    return std::string(buffer.begin(), buffer.begin() + std::max(0L, r.ibcnt));
  }
  // The read-to-file operation with the program's own judge of a hardcopy.
  IbResult hardcopy(const std::filesystem::path& file) {
    workflow::HardcopyCheck check;
    return gpib.ibrdf(up.ud, file, {}, &check);
  }
  Gpib gpib;
  LinkUp up;
};

// rate= keeps these quick: the line's own pace is the benchmark's (bench/serial_pty_bench.py).
class SerialScopeTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--serial-pty", "rate=4000000"});
    scope_ = std::make_unique<ScopeProcess>(options);
    ASSERT_TRUE(scope_->ok()) << scope_->output();
    path_ = serial_pty(*scope_);
    ASSERT_FALSE(path_.empty()) << scope_->output();
  }
  std::string uri(const std::string& query = "") const { return "serial:" + path_ + query; }

  TempDir dir_;
  std::unique_ptr<ScopeProcess> scope_;
  std::string path_;
};

// Whichever line end the port is set to, a message goes out with it and the reply ends at the
// scope's, without it.
TEST_F(SerialScopeTest, RepliesEndAtTheLineEndOfEachSetting) {
  start();
  for (const char* eol : {"", "?eol=lf", "?eol=crlf", "?eol=cr&baud=38400&flow=xonxoff"}) {
    SCOPED_TRACE(eol);
    SerialLink link(uri(eol));
    ASSERT_FALSE(link.up.clr.failed()) << link.up.clr.cause.message();
    EXPECT_EQ(link.query("id?"), "ID TEK/11801B,V2.3,FV:1.0");
    EXPECT_EQ(link.query("BITMAP FORM:SCREEN;bitmap?"),
              "BITMAP DATAFORMAT:TIFF,DIR:HOR,FORM:SCREEN,PORT:GPIB");
  }
}

// A scope that is off (or set to another rate) answers nothing: the query's reply is given up
// within seconds, not at the device time-out, and told as no listener.
TEST_F(SerialScopeTest, AQueryNothingAnswersIsToldWithoutWaitingOutTheTimeOut) {
  start({"fault=noreply"});
  SerialLink link(uri(), T100s);
  ASSERT_FALSE(link.gpib.ibwrt(link.up.ud, "id?").failed());
  std::vector<std::uint8_t> buffer(80);
  const auto asked = Clock::now();
  const IbResult r = link.gpib.ibrd(link.up.ud, buffer);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(30));
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.iberr, ENOL);
  EXPECT_EQ(r.cause.message(),
            "reading from the scope: nothing answered the query within 5 s: the scope is off or "
            "not connected, or its RS-232 port is set to another rate (9600 bit/s here), flow "
            "control or line end");
}

// The hardcopy ends at the extent its header gives, without the line-end bytes the port sends
// after it, and the next reply comes clean.
TEST_F(SerialScopeTest, HardcopyIsStoredWithoutTheLineEndsAfterIt) {
  start();
  SerialLink link(uri("?eol=crlf"));
  for (const auto& [orientation, form, settings] :
       {std::tuple{workflow::kVerticalSuffix, workflow::kScreenSuffix,
                   sim::HardcopySettings{sim::Orientation::kVertical, sim::BitmapForm::kScreen}},
        std::tuple{workflow::kHorizontalSuffix, workflow::kHiresSuffix, sim::HardcopySettings{}}}) {
    link.gpib.ibwrt(link.up.ud, set_up_command(orientation, form));
    link.gpib.ibwrt(link.up.ud, "COPY START");
    const IbResult r = link.hardcopy(dir_.path() / "A.TIF");
    ASSERT_FALSE(r.failed()) << r.cause.message();
    EXPECT_TRUE(r.ibsta & END);
    const std::vector<std::uint8_t> expected = hardcopy_of(settings);
    EXPECT_EQ(r.ibcnt, static_cast<long>(expected.size()));
    EXPECT_EQ(file_bytes(dir_.path() / "A.TIF"), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(link.query("id?"), "ID TEK/11801B,V2.3,FV:1.0");
  }
}

// The front panel's hardcopies, queued by presses (press=, SIGUSR1), come on the port one
// after another without being asked for, each with the scope's settings at its press. Two
// presses at once are two hardcopies; two SIGUSR1 at once may arrive as one signal, so each is
// sent when the hardcopy before it has come.
TEST_F(SerialScopeTest, FrontPanelHardcopiesComeOneAfterAnother) {
  start({"press=1.5,1.5"});
  SerialLink link(uri());
  const std::vector<std::uint8_t> hires = hardcopy_of({});
  for (const char* name : {"1.TIF", "2.TIF"}) {
    SCOPED_TRACE(name);
    const IbResult r = link.hardcopy(dir_.path() / name);
    ASSERT_FALSE(r.failed()) << r.cause.message();
    EXPECT_EQ(file_bytes(dir_.path() / name), std::string(hires.begin(), hires.end()));
  }

  // The reply says that the set-up was taken before the presses.
  EXPECT_EQ(link.query("BITMAP FORM:SCREEN;BITMAP?"),
            "BITMAP DATAFORMAT:TIFF,DIR:HOR,FORM:SCREEN,PORT:GPIB");
  const std::vector<std::uint8_t> screen = hardcopy_of({{}, sim::BitmapForm::kScreen});
  for (const char* name : {"3.TIF", "4.TIF"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::kill(scope_->pid(), SIGUSR1), 0);
    const IbResult r = link.hardcopy(dir_.path() / name);
    ASSERT_FALSE(r.failed()) << r.cause.message();
    EXPECT_EQ(file_bytes(dir_.path() / name), std::string(screen.begin(), screen.end()));
  }
  EXPECT_TRUE(scope_->stop());
}

// Against a port that misbehaves once the hardcopy is asked for, with a device time-out of 1 s.
struct HostileCase {
  const char* mode;
  const char* failure;  // what the capture's cause holds; "" when the hardcopy is stored
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.mode; }

class SerialHostileTest : public ::testing::TestWithParam<HostileCase> {};

INSTANTIATE_TEST_SUITE_P(
    Modes, SerialHostileTest,
    ::testing::Values(
        HostileCase{"whole", ""},
        HostileCase{"garbage",
                    "receiving the hardcopy: the data is not a TIFF image (it does not start "
                    "with the TIFF byte order mark II or MM); reading stopped after 2 bytes"},
        HostileCase{"nostrips",
                    "receiving the hardcopy: the data is not a TIFF image (no image data (no "
                    "strips or tiles)); reading stopped after 26 bytes"},
        HostileCase{"faraway",
                    "reading from the scope: the scope stopped sending part-way and did not end "
                    "its message within 1 s"},
        HostileCase{"cut=20000",
                    "reading from the scope: cut short at 20000 of the 38664 bytes expected: "
                    "nothing more came from the scope within 1 s"},
        // 39 pieces 0.4 s apart: the hardcopy takes 15 s, fifteen times the time-out.
        HostileCase{"slow=1000,0.4", ""}),
    [](const auto& info) {
      std::string name = info.param.mode;
      return name.substr(0, name.find('='));
    });

TEST_P(SerialHostileTest, OnlyAWholeHardcopyIsStoredAndSilenceAloneEndsTheWait) {
  TempDir dir;
  const std::vector<std::uint8_t> hires = hardcopy_of({});
  const std::string sent(hires.begin(), hires.end());
  ASSERT_EQ(sent.size(), 38664U);
  std::ofstream(dir.path() / "SENT", std::ios::binary) << sent;
  ScopeProcess peer("/usr/bin/python3", {HOSTILE_SERIAL, std::string("--mode=") + GetParam().mode,
                                         "--hardcopy=" + (dir.path() / "SENT").string()});
  ASSERT_TRUE(peer.ok()) << peer.output();
  SerialLink link("serial:" + serial_pty(peer), T1s);
  ASSERT_FALSE(link.up.clr.failed()) << link.up.clr.cause.message();
  EXPECT_EQ(link.query("ID?"), "ID TEK/11801B,V2.3,FV:1.0");
  link.gpib.ibwrt(link.up.ud, "COPY START");
  const IbResult r = link.hardcopy(dir.path() / "GOT.TIF");
  const std::string failure = GetParam().failure;
  if (failure.empty()) {
    ASSERT_FALSE(r.failed()) << r.cause.message();
    EXPECT_EQ(file_bytes(dir.path() / "GOT.TIF"), sent);
    EXPECT_EQ(link.query("ID?"), "ID TEK/11801B,V2.3,FV:1.0");
  } else {
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.cause.message(), failure);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "GOT.TIF"));
  }
  EXPECT_TRUE(peer.stop());
}

}  // namespace
}  // namespace harkopix::gpib
