// Where the interface comes from, and every error of the configuration file with its file
// and line.
#include "gpib/gpib_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "test_support.h"

namespace harkopix::gpib {
namespace {

namespace fs = std::filesystem;

class GpibConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { env_["HOME"] = home_.string(); }

  EnvLookup env() const { return ::harkopix::testing::env_from(env_); }
  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = home_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }

  ::harkopix::testing::TempDir dir_{"conf"};
  const fs::path home_ = dir_.path();
  std::map<std::string, std::string> env_;
};

TEST_F(GpibConfigTest, EnvironmentThenNamedFileThenHomeThenDefault) {
  InterfaceChoice c;
  ASSERT_TRUE(resolve_interface(env(), &c).is_ok());
  EXPECT_EQ(c.uri.scheme, "ni488");
  EXPECT_EQ(c.origin, "default");

  const fs::path home_file =
      write(".config/harkopix/gpib.conf", "# bench 3\n\ninterface = prologix://10.0.0.5\n");
  ASSERT_TRUE(resolve_interface(env(), &c).is_ok());
  EXPECT_EQ(c.uri.host, "10.0.0.5");
  EXPECT_EQ(c.origin, home_file.string() + ":3");

  env_["HARKOPIX_GPIB_CONF"] = write("other.conf", "  interface=vxi11://gw/gpib0  \n").string();
  ASSERT_TRUE(resolve_interface(env(), &c).is_ok());
  EXPECT_EQ(c.uri.scheme, "vxi11");

  env_["HARKOPIX_GPIB"] = "sim?pad=4";
  ASSERT_TRUE(resolve_interface(env(), &c).is_ok());
  EXPECT_EQ(c.uri.scheme, "sim");
  EXPECT_EQ(c.origin, "HARKOPIX_GPIB");
}

TEST_F(GpibConfigTest, ErrorsNameTheFileAndLine) {
  const struct {
    std::string text;
    std::string message;  // after "<file>"
  } cases[] = {
      {"interface sim\n", ":1: expected a line of the form 'interface = URI'"},
      {"# c\nport = 5\n", ":2: unknown setting \"port\" (the one setting is interface)"},
      {"interface = sim\ninterface = ni488\n", ":2: interface is set again (first set on line 1)"},
      {"\ninterface = prologix://h:0\n",
       ":2: interface \"prologix://h:0\": at character 14: the "
       "port must be a number from 1 to 65535"},
      {"# nothing\n", ": no 'interface = URI' line"},
  };
  for (const auto& c : cases) {
    const fs::path file = write("bad.conf", c.text);
    env_["HARKOPIX_GPIB_CONF"] = file.string();
    InterfaceChoice choice;
    Status s = resolve_interface(env(), &choice);
    EXPECT_FALSE(s.is_ok()) << c.text;
    EXPECT_EQ(s.message(), file.string() + c.message) << c.text;
  }
}

TEST_F(GpibConfigTest, NamedFileMustExist) {
  env_["HARKOPIX_GPIB_CONF"] = (home_ / "missing.conf").string();
  InterfaceChoice c;
  Status s = resolve_interface(env(), &c);
  EXPECT_EQ(s.message(), "HARKOPIX_GPIB_CONF: the file " + (home_ / "missing.conf").string() +
                             " does not exist");
}

TEST(InterfaceUriTest, Forms) {
  const struct {
    std::string text;
    std::string scheme, host, path;
    int port;
  } cases[] = {
      {"ni488", "ni488", "", "", 0},
      {"ni488:/usr/lib/libgpib.so.0", "ni488", "", "/usr/lib/libgpib.so.0", 0},
      {"prologix:/dev/ttyUSB0?baud=9600", "prologix", "", "/dev/ttyUSB0", 0},
      {"prologix://10.0.0.5:1234", "prologix", "10.0.0.5", "", 1234},
      {"vxi11://gw/gpib0", "vxi11", "gw", "gpib0", 0},
      {"VXI11://[::1]:4000/inst0", "vxi11", "::1", "inst0", 4000},
      {"sim?pad=5&id=ID%20TEK/X,", "sim", "", "", 0},
  };
  for (const auto& c : cases) {
    InterfaceUri u;
    ASSERT_TRUE(parse_interface_uri(c.text, &u).is_ok()) << c.text;
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
    EXPECT_EQ(u.port.value_or(0), c.port) << c.text;
  }
  InterfaceUri u;
  ASSERT_TRUE(parse_interface_uri("sim?pad=5&id=ID%20TEK/X,", &u).is_ok());
  EXPECT_EQ(u.option("id"), "ID TEK/X,");
  for (const char* bad : {"", "://x", "sim?id=%4", "sim?=3", "prologix://:5", "x y"}) {
    EXPECT_FALSE(parse_interface_uri(bad, &u).is_ok()) << bad;
  }
}

}  // namespace
}  // namespace harkopix::gpib
