// The configuration a run goes by: the interface from the command line over HARKOPIX_GPIB over
// the configuration file, resolved before anything is opened for a capture and the list but
// left to the interactive program's first find without --interface; where a one-shot capture
// puts the hardcopy; when progress is shown.
#include "cli/configuration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "test_support.h"

namespace harkopix::cli {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;
using Output = workflow::OneShotRequest::Output;

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_["HOME"] = dir_.path().string();
    fs::create_directories(dir_.path() / ".config/harkopix");
    std::ofstream(dir_.path() / ".config/harkopix/gpib.conf") << "interface = prologix://gw\n";
  }

  Status make(const std::vector<std::string>& args, Configuration* config,
              Terminals terminals = {}) {
    CommandLine line;
    Status s = parse_command_line(args, &line);
    EXPECT_TRUE(s.is_ok()) << s.message();
    return make_configuration(line, ::harkopix::testing::env_from(env_), terminals, config);
  }

  ::harkopix::testing::TempDir dir_{"configuration"};
  std::map<std::string, std::string> env_;
};

TEST_F(ConfigurationTest, InterfaceFromOptionOverEnvironmentOverFile) {
  const struct {
    std::vector<std::string> args;
    const char* env;     // HARKOPIX_GPIB, nullptr: unset
    const char* scheme;  // nullptr: left to the interactive program
    const char* origin;
  } cases[] = {
      {{"-l"}, nullptr, "prologix", ""},
      {{"-l"}, "sim", "sim", "HARKOPIX_GPIB"},
      {{"-l", "-i", "vxi11://gw/gpib0"}, "sim", "vxi11", "--interface"},
      {{"-a", "5"}, nullptr, "prologix", ""},
      {{"-a", "5"}, "sim", "sim", "HARKOPIX_GPIB"},
      {{"-a", "5", "--interface=vxi11://gw/gpib0"}, "sim", "vxi11", "--interface"},
      {{}, "sim", nullptr, ""},
      {{"-i", "vxi11://gw/gpib0"}, "sim", "vxi11", "--interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no option)" : c.args.back());
    env_.erase("HARKOPIX_GPIB");
    if (c.env) env_["HARKOPIX_GPIB"] = c.env;
    Configuration config;
    ASSERT_TRUE(make(c.args, &config).is_ok());
    ASSERT_EQ(config.interface.has_value(), c.scheme != nullptr);
    if (!c.scheme) continue;
    EXPECT_EQ(config.interface->uri.scheme, c.scheme);
    if (*c.origin) {
      EXPECT_EQ(config.interface->origin, c.origin);
    }
  }
}

// A bad interface is a configuration error before anything is opened, named by where it came
// from; the interactive program without --interface shows it on its screen as it always has.
TEST_F(ConfigurationTest, BadInterfacesAndWhereTheyCameFrom) {
  const struct {
    std::vector<std::string> args;
    const char* env;
    const char* error;  // of make_configuration, or of make_configured_driver after it
  } cases[] = {
      {{"-l", "-i", ""}, nullptr, "--interface: interface: the interface URI is empty"},
      {{"-a", "5", "-i", "sim?=1"},
       nullptr,
       "--interface: interface \"sim?=1\": at character 5: an option has no name before '='"},
      {{"-l"},
       "prologix://h:0",
       "HARKOPIX_GPIB: interface \"prologix://h:0\": at character 14: the port must be a number "
       "from 1 to 65535"},
      {{"-i", "bogus://x"},
       nullptr,
       "--interface: interface \"bogus://x\": unknown scheme \"bogus\" (known: ni488, prologix, "
       "vxi11, serial, sim)"},
      {{"-a", "5"},
       "sim?bogus=1",
       "HARKOPIX_GPIB: interface \"sim?bogus=1\": simulated scope option \"bogus\": unknown "
       "(known: pad, id, delay, rate, size, fault, fault_only, press, flavour)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    env_.erase("HARKOPIX_GPIB");
    if (c.env) env_["HARKOPIX_GPIB"] = c.env;
    Configuration config;
    Status s = make(c.args, &config);
    if (s.is_ok()) {
      std::unique_ptr<gpib::Driver> driver;
      s = make_configured_driver(config, &driver);
      EXPECT_EQ(driver, nullptr);
    }
    EXPECT_EQ(s.code(), Status::Code::kInvalid);
    EXPECT_EQ(s.message(), c.error);
  }
  env_["HARKOPIX_GPIB"] = "prologix://h:0";
  Configuration interactive;
  EXPECT_TRUE(make({}, &interactive).is_ok());
  EXPECT_FALSE(interactive.interface);
}

// A VISA resource that names an address gives a one-shot capture its address, wherever the
// resource came from; --address holds over it. An interface that reaches one instrument needs
// none. Otherwise an option for a capture asks for --address. The interactive program asks for
// the address all the same.
TEST_F(ConfigurationTest, TheAddressAVisaResourceNames) {
  const struct {
    std::vector<std::string> args;
    const char* env;  // HARKOPIX_GPIB, nullptr: unset (the file's prologix://gw)
    Action action;
    int address;        // of the capture
    const char* error;  // nullptr: none
  } cases[] = {
      {{"-i", "GPIB0::7::INSTR", "-o", "x.tif"}, nullptr, Action::kCapture, 7, nullptr},
      {{"--vertical"}, "TCPIP0::gw::gpib0,9::INSTR", Action::kCapture, 9, nullptr},
      {{"-q"}, "GPIB0::12::INSTR", Action::kCapture, 12, nullptr},
      {{"-i", "GPIB0::7::INSTR", "-a", "5"}, nullptr, Action::kCapture, 5, nullptr},
      {{"-i", "GPIB0::7::INSTR"}, nullptr, Action::kInteractive, 0, nullptr},
      // One instrument answers at every address: none is needed.
      {{"-o", "x.tif"}, "TCPIP::gw::inst0::INSTR", Action::kCapture, 1, nullptr},
      {{"-i", "vxi11://gw/inst0", "--vertical"}, nullptr, Action::kCapture, 1, nullptr},
      {{"-o", "x.tif"},
       "TCPIP::gw::gpib0::INSTR",
       Action::kCapture,
       0,
       "--output is for a one-shot capture or --listen: give --address N or --listen too"},
      {{"-i", "sim", "--colour"},
       nullptr,
       Action::kCapture,
       0,
       "--colour is for a one-shot capture: give --address N too"},
      {{"-q"},
       nullptr,
       Action::kCapture,
       0,
       "--quiet is for a one-shot capture or the list: give --address N or --list too"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    env_.erase("HARKOPIX_GPIB");
    if (c.env) env_["HARKOPIX_GPIB"] = c.env;
    Configuration config;
    const Status s = make(c.args, &config);
    if (c.error) {
      EXPECT_TRUE(is_usage_error(s));
      EXPECT_EQ(s.detail(), c.error);
      continue;
    }
    ASSERT_TRUE(s.is_ok()) << s.message();
    EXPECT_EQ(config.action, c.action);
    if (c.action == Action::kCapture) {
      EXPECT_EQ(config.capture.address, c.address);
    }
  }
}

TEST_F(ConfigurationTest, WhereTheHardcopyGoesAndWhetherProgressShows) {
  env_["HARKOPIX_GPIB"] = "sim";
  Configuration c;
  ASSERT_TRUE(make({"-a", "7", "--vertical", "--colour"}, &c, {false, true}).is_ok());
  EXPECT_EQ(c.action, Action::kCapture);
  EXPECT_EQ(c.capture.address, 7);
  EXPECT_TRUE(c.capture.vertical);
  EXPECT_TRUE(c.capture.colour);
  EXPECT_EQ(c.capture.output, Output::kAutomatic);
  EXPECT_EQ(c.capture.directory, fs::path());
  EXPECT_TRUE(c.progress);

  ASSERT_TRUE(make({"-a", "7", "-q", "-o", "sub/x.tif"}, &c, {true, true}).is_ok());
  EXPECT_EQ(c.capture.output, Output::kFile);
  EXPECT_EQ(c.capture.file, fs::path("sub/x.tif"));
  EXPECT_FALSE(c.progress);

  ASSERT_TRUE(make({"-a", "7", "-o", "-"}, &c, {false, false}).is_ok());
  EXPECT_EQ(c.capture.output, Output::kDescriptor);
  EXPECT_EQ(c.capture.descriptor, 1);
  EXPECT_EQ(c.capture.scratch_directory, fs::path("/tmp"));
  EXPECT_FALSE(c.progress);
  env_["TMPDIR"] = dir_.path().string();
  ASSERT_TRUE(make({"-a", "7", "-o", "-"}, &c, {false, false}).is_ok());
  EXPECT_EQ(c.capture.scratch_directory, dir_.path());

  // The trace file is taken as typed, and opened only by the program (open_trace).
  EXPECT_EQ(c.trace_file, std::nullopt);
  ASSERT_TRUE(make({"-a", "7", "--trace", (dir_.path() / "t" / "bus.txt").string()}, &c).is_ok());
  EXPECT_EQ(c.trace_file, dir_.path() / "t" / "bus.txt");
  EXPECT_EQ(c.trace, nullptr);
  EXPECT_FALSE(fs::exists(dir_.path() / "t"));

  // A series: how many, how far apart; -o DIR/ is where the automatic names go.
  EXPECT_EQ(c.repetition.count, 1);
  EXPECT_EQ(c.repetition.interval.count(), 0);
  ASSERT_TRUE(make({"-a", "7", "--count", "3", "--interval", "1.5", "-o", "runs/"}, &c).is_ok());
  EXPECT_EQ(c.repetition.count, 3);
  EXPECT_EQ(c.repetition.interval.count(), 1.5);
  EXPECT_EQ(c.capture.output, Output::kAutomatic);
  EXPECT_EQ(c.capture.directory, fs::path("runs/"));
  ASSERT_TRUE(make({"-a", "7", "-o", "/"}, &c).is_ok());
  EXPECT_EQ(c.capture.output, Output::kAutomatic);
  EXPECT_EQ(c.capture.directory, fs::path("/"));
  ASSERT_TRUE(make({"-a", "7", "--count", "2"}, &c).is_ok());
  EXPECT_EQ(c.capture.output, Output::kAutomatic);
  EXPECT_EQ(c.capture.directory, fs::path());

  // The bytes of a hardcopy would only garble a terminal.
  Configuration untouched;
  Status s = make({"-a", "7", "-o", "-"}, &untouched, {true, false});
  EXPECT_EQ(s.message(),
            "--output -: standard output is a terminal; send it to a file or a pipe (> FILE, | "
            "PROGRAM), or give -o FILE");
  EXPECT_EQ(untouched.action, Action::kInteractive);
  // Nothing to put a PNG beside: said, not dropped. The file's png = yes is no such request.
  s = make({"-a", "7", "-o", "-", "--png"}, &untouched, {false, false});
  EXPECT_EQ(s.message(),
            "--png with --output -: a PNG is stored beside the hardcopy's file, and standard "
            "output is none; give -o FILE, or leave out --png");
  EXPECT_EQ(untouched.action, Action::kInteractive);
}

// --timeout is the device time-out of the command modes, which NI-488 knows only as its codes:
// the seconds asked for are rounded up to one. The listener bounds silence by the seconds
// themselves, and goes on until a stop unless --count is given.
TEST_F(ConfigurationTest, TheTimeOutAndWhatAListenerGoesBy) {
  env_["HARKOPIX_GPIB"] = "prologix:/dev/ttyUSB0";
  const struct {
    std::vector<std::string> args;
    int code;
    long long silence_ms;
    int count;
    const char* directory;
  } cases[] = {
      {{"--listen"}, gpib::T100s, 100000, 0, ""},
      {{"--listen", "--timeout", "0.1"}, gpib::T100ms, 100, 0, ""},
      {{"--listen", "--timeout", "0.25", "--count", "1"}, gpib::T300ms, 250, 1, ""},
      {{"--listen", "--timeout", "2.5", "--count", "7", "-o", "scans/"},
       gpib::T3s,
       2500,
       7,
       "scans/"},
      {{"--listen", "--timeout", "1000"}, gpib::T1000s, 1000000, 0, ""},
      {{"-a", "5", "--timeout", "5"}, gpib::T10s, 5000, 0, ""},
      {{"-a", "5", "--timeout", "100"}, gpib::T100s, 100000, 0, ""},
      {{"-a", "5", "--timeout", "100.5"}, gpib::T300s, 100500, 0, ""},
  };
  for (const auto& c : cases) {
    Configuration config;
    ASSERT_TRUE(make(c.args, &config).is_ok());
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(config.capture.timeout_code, c.code);
    EXPECT_EQ(config.listen.timeout_code, c.code);
    EXPECT_EQ(config.listen.silence.count(), c.silence_ms);
    EXPECT_EQ(config.listen.count, c.count);
    EXPECT_EQ(config.listen.directory, fs::path(c.directory));
  }
  Configuration config;
  ASSERT_TRUE(make({"--listen", "--png"}, &config).is_ok());
  EXPECT_EQ(config.action, Action::kListen);
  EXPECT_EQ(config.listen.exports, config.exports);
  EXPECT_TRUE(config.listen.exports.any());
  EXPECT_EQ(config.listen.interface_text, "prologix:/dev/ttyUSB0");
}

}  // namespace
}  // namespace harkopix::cli
