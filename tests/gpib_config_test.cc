// Where the interface comes from, which files are read at all, and every error of the
// configuration file with its file and line.
#include "gpib/gpib_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <vector>

#include "cli/export_settings.h"
#include "test_support.h"

namespace harkopix::gpib {
namespace {

namespace fs = std::filesystem;

// The file holds the settings the program's other layers own too, as the program reads it.
std::span<const OwnedSetting> owned() {
  // The span handed out only points at the vector's elements, so the vector must outlive the call.
  // As a static it is built at the first call and stays for the whole run.
  static const std::vector<OwnedSetting> settings = cli::export_file_settings();
  return settings;
}

// Whether the file asked for a PNG beside each hardcopy.
bool png(const Configuration& config) { return cli::exports_in(config).any(); }

// Gives each test a directory of its own to serve as HOME and a map in place of the process's
// environment. A test sets variables in env_ and calls env() again for each resolve, so a change
// made between two resolves counts in the second.
class GpibConfigTest : public ::testing::Test {
 protected:
  // HOME leads into the temporary directory, so a configuration in the real home of whoever runs
  // the tests has no part in the results.
  void SetUp() override { env_["HOME"] = home_.string(); }

  EnvLookup env() const { return ::harkopix::testing::env_from(env_); }
  // Creates the directories on the way, replaces a file already there and returns its full path,
  // which the tests need for the expected origins. The stream is a temporary, closed at the end of
  // its statement, so the text is on disk before a test reads it.
  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = home_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }

  ::harkopix::testing::TempDir dir_{"conf"};
  // Initialised from dir_, so it has to be declared after it: members are built in the order of
  // their declaration.
  const fs::path home_ = dir_.path();
  std::map<std::string, std::string> env_;
};

// Each step adds a stronger source and leaves the weaker ones in place, so every new result also
// shows that the earlier source is overruled and not merely absent.
TEST_F(GpibConfigTest, EnvironmentThenNamedFileThenHomeThenDefault) {
  InterfaceChoice c;
  ASSERT_TRUE(resolve_interface(env(), std::nullopt, &c, owned()).is_ok());
  EXPECT_EQ(c.uri.scheme, "ni488");
  EXPECT_EQ(c.origin, "default");

  const fs::path home_file =
      write(".config/harkopix/gpib.conf", "# bench 3\n\ninterface = prologix://10.0.0.5\n");
  ASSERT_TRUE(resolve_interface(env(), std::nullopt, &c, owned()).is_ok());
  EXPECT_EQ(c.uri.host, "10.0.0.5");
  EXPECT_EQ(c.origin, home_file.string() + ":3");

  // The home file from the step before still exists; the file named by the variable is taken
  // instead of it. The blanks at both ends of the line also show that they are trimmed from the
  // name and the value.
  env_["HARKOPIX_GPIB_CONF"] = write("other.conf", "  interface=vxi11://gw/gpib0  \n").string();
  ASSERT_TRUE(resolve_interface(env(), std::nullopt, &c, owned()).is_ok());
  EXPECT_EQ(c.uri.scheme, "vxi11");

  env_["HARKOPIX_GPIB"] = "sim?pad=4";
  ASSERT_TRUE(resolve_interface(env(), std::nullopt, &c, owned()).is_ok());
  EXPECT_EQ(c.uri.scheme, "sim");
  EXPECT_EQ(c.origin, "HARKOPIX_GPIB");
  // The pad in a sim URI is an option of the simulated scope and is not reported as the address;
  // in these tests an address comes from a VISA resource.
  EXPECT_FALSE(c.address);

  // A VISA resource stands wherever a URI does, with the address it names.
  env_["HARKOPIX_GPIB"] = "TCPIP0::gw::gpib0,7::INSTR";
  // The resource is taken apart into the fields a URI would fill: "TCPIP0" selects vxi11, "gw" is
  // the host, and "gpib0,7" splits at the comma into the path "gpib0" and the address 7.
  ASSERT_TRUE(resolve_interface(env(), std::nullopt, &c, owned()).is_ok());
  EXPECT_EQ(c.uri.scheme + " " + c.uri.host + " " + c.uri.path, "vxi11 gw gpib0");
  EXPECT_EQ(c.address, 7);
  env_["HARKOPIX_GPIB"] = "USB0::1::2::3::INSTR";
  EXPECT_EQ(resolve_interface(env(), std::nullopt, &c, owned()).message(),
            "HARKOPIX_GPIB: interface \"USB0::1::2::3::INSTR\": \"USB0\" resources are not "
            "taken; the forms taken are GPIB0::N::INSTR (an NI-488 library), "
            "TCPIP::host::gpib0,N::INSTR (a VXI-11 gateway), TCPIP::host::inst0::INSTR (a "
            "VXI-11 instrument) and ASRL/dev/ttyS0::INSTR (the scope's RS-232 port), N the "
            "address 1 to 30");
}

// The files looked for, after the XDG base directory rules, then the system's own file.
TEST(ConfigSearchPathTest, Environments) {
  const std::string xdg = "/etc/xdg/harkopix/gpib.conf";
  const std::string etc = "/etc/harkopix/gpib.conf";
  // Pairs an environment with the exact list of files expected, in order. An XDG variable that is
  // empty counts as unset, and a relative directory is ignored: a relative XDG_CONFIG_HOME falls
  // back to HOME's .config, while XDG_CONFIG_DIRS with nothing but "rel" leaves the /etc file
  // alone.
  const struct {
    std::map<std::string, std::string> env;
    std::vector<std::string> files;
  } cases[] = {
      {{}, {xdg, etc}},
      {{{"HOME", ""}}, {xdg, etc}},
      {{{"HOME", "/h"}}, {"/h/.config/harkopix/gpib.conf", xdg, etc}},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, {"/x/harkopix/gpib.conf", xdg, etc}},
      {{{"XDG_CONFIG_HOME", "/x"}}, {"/x/harkopix/gpib.conf", xdg, etc}},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}}, {"/h/.config/harkopix/gpib.conf", xdg, etc}},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel/conf"}},
       {"/h/.config/harkopix/gpib.conf", xdg, etc}},
      {{{"XDG_CONFIG_HOME", "/x//"}}, {"/x/harkopix/gpib.conf", xdg, etc}},
      {{{"XDG_CONFIG_HOME", "/"}}, {"/harkopix/gpib.conf", xdg, etc}},
      {{{"XDG_CONFIG_DIRS", "/a:/b/"}}, {"/a/harkopix/gpib.conf", "/b/harkopix/gpib.conf", etc}},
      {{{"XDG_CONFIG_DIRS", ""}}, {xdg, etc}},
      {{{"XDG_CONFIG_DIRS", ":/a::rel:/b:"}},
       {"/a/harkopix/gpib.conf", "/b/harkopix/gpib.conf", etc}},
      {{{"XDG_CONFIG_DIRS", "rel"}}, {etc}},
      {{{"XDG_CONFIG_DIRS", "/etc:/a:/a"}}, {etc, "/a/harkopix/gpib.conf"}},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/h/.config"}, {"XDG_CONFIG_DIRS", "/h/.config"}},
       {"/h/.config/harkopix/gpib.conf", etc}},
  };
  for (const auto& c : cases) {
    std::string where;
    for (const auto& [name, value] : c.env)
      where.append(name).append("=").append(value).append(" ");
    // For ":/a::rel:/b:" the empty pieces and "rel" drop out, which leaves /a and /b before the
    // system's file. A path that comes up twice keeps its first place: in "/etc:/a:/a" the
    // directory /etc already gives the system's file, so that one stands first and is not added
    // again at the end.
    EXPECT_EQ(config_search_path(::harkopix::testing::env_from(c.env)), c.files) << where;
  }
}

// Which file gives the configuration, with files in place: the first that exists, whatever
// the ones after it hold, and only when no environment variable names the interface or a file.
TEST_F(GpibConfigTest, FirstFileThatExistsGivesAllOfIt) {
  // The files differ in their pad, address or png setting, so that a mix of two files would show
  // as well as the choice of a wrong one.
  const std::string home_file =
      write(".config/harkopix/gpib.conf", "interface = sim?pad=1\n").string();
  const std::string own_file = write("own/harkopix/gpib.conf", "interface = sim?pad=2\n").string();
  write("empty/unrelated", "");
  const std::string dir1_file =
      write("d1/harkopix/gpib.conf", "png = yes\ninterface = GPIB0::3::INSTR\n").string();
  // This file says nothing of png. When d2 is searched before d1, the "png = yes" of d1 must not
  // be picked up to fill the gap.
  const std::string dir2_file = write("d2/harkopix/gpib.conf", "interface = sim?pad=4\n").string();
  const std::string named_file = write("named.conf", "interface = sim?pad=5\npng = no\n").string();
  const std::string d = home_.string() + "/";
  const struct {
    std::map<std::string, std::string> env;  // beside HOME
    std::string taken;                       // the origin, the address, png
  } cases[] = {
      {{}, home_file + ":1"},
      {{{"XDG_CONFIG_HOME", d + "own"}}, own_file + ":1"},
      {{{"XDG_CONFIG_HOME", "own"}}, home_file + ":1"},
      {{{"XDG_CONFIG_HOME", d + "empty"}, {"XDG_CONFIG_DIRS", d + "d1:" + d + "d2"}},
       dir1_file + ":2 @3 png"},
      {{{"XDG_CONFIG_HOME", d + "empty"}, {"XDG_CONFIG_DIRS", d + "missing:" + d + "d2"}},
       dir2_file + ":1"},
      {{{"XDG_CONFIG_HOME", d + "empty"}, {"XDG_CONFIG_DIRS", d + "d2:" + d + "d1"}},
       dir2_file + ":1"},
      {{{"XDG_CONFIG_HOME", d + "own"}, {"HARKOPIX_GPIB_CONF", named_file}}, named_file + ":1"},
      // Set but empty is not set, as for the XDG variables: the search path goes on.
      {{{"XDG_CONFIG_HOME", d + "own"}, {"HARKOPIX_GPIB_CONF", ""}}, own_file + ":1"},
      {{{"HARKOPIX_GPIB_CONF", ""}}, home_file + ":1"},
      {{{"XDG_CONFIG_HOME", d + "empty"},
        {"XDG_CONFIG_DIRS", d + "d1"},
        {"HARKOPIX_GPIB", "GPIB0::9::INSTR"}},
       "HARKOPIX_GPIB @9"},
  };
  for (const auto& c : cases) {
    // Replacing the whole map clears the variables of the case before. It also removes HOME, which
    // is why HOME is put back afterwards and not left to SetUp.
    env_ = c.env;
    env_["HOME"] = home_.string();
    Configuration config;
    ASSERT_TRUE(resolve_configuration(env(), std::nullopt, &config, owned()).is_ok());
    const InterfaceChoice& i = config.interface;
    EXPECT_EQ(i.origin + (i.address ? " @" + std::to_string(*i.address) : "") +
                  (png(config) ? " png" : ""),
              c.taken);
  }
}

// The command line's --interface wins over HARKOPIX_GPIB and every file; with it no file is
// read at all, so a broken one does not stand in its way. Each source names itself when its
// URI is bad.
TEST_F(GpibConfigTest, OptionOverEnvironmentOverFile) {
  const fs::path home_file = write(".config/harkopix/gpib.conf", "interface = prologix://gw\n");
  // "port" is no known setting, so any attempt to read this file fails. A case that names it and
  // still succeeds therefore proves that it was not read.
  const fs::path broken = write("broken.conf", "port = 5\n");
  const struct {
    const char* option;  // nullptr: none given
    const char* env;     // HARKOPIX_GPIB, nullptr: unset
    bool broken_file;    // HARKOPIX_GPIB_CONF names a broken file
    const char* scheme;  // "" when it fails
    std::string origin_or_error;
  } cases[] = {
      {nullptr, nullptr, false, "prologix", home_file.string() + ":1"},
      {nullptr, "sim?pad=4", false, "sim", "HARKOPIX_GPIB"},
      {"vxi11://gw/gpib0", "sim?pad=4", false, "vxi11", "--interface"},
      {"vxi11://gw/gpib0", nullptr, true, "vxi11", "--interface"},
      {"vxi11://gw/gpib0", "sim?pad=4", true, "vxi11", "--interface"},
      {nullptr, "sim", true, "sim", "HARKOPIX_GPIB"},
      {nullptr, nullptr, true, "",
       broken.string() + ":1: unknown setting \"port\" (the settings are interface and png)"},
      {"prologix://h:0", "sim", false, "",
       "--interface: interface \"prologix://h:0\": at character 14: the port must be a number "
       "from 1 to 65535"},
      {"", "sim", false, "", "--interface: interface: the interface URI is empty"},
      {nullptr, "prologix://h:0", false, "",
       "HARKOPIX_GPIB: interface \"prologix://h:0\": at character 14: the port must be a number "
       "from 1 to 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option ? c.option : "(no option)") + " / " +
                 (c.env ? c.env : "(no HARKOPIX_GPIB)") + (c.broken_file ? " / broken file" : ""));
    // The map is kept from case to case here, with HOME in it, so the two variables a case may set
    // have to be removed first.
    env_.erase("HARKOPIX_GPIB");
    env_.erase("HARKOPIX_GPIB_CONF");
    if (c.env) env_["HARKOPIX_GPIB"] = c.env;
    if (c.broken_file) env_["HARKOPIX_GPIB_CONF"] = broken.string();
    // An option given as an empty string is different from no option: it is taken as the URI and
    // fails as empty, although HARKOPIX_GPIB holds a good one. Hence the optional, which keeps the
    // two apart.
    std::optional<std::string> option;
    if (c.option) option = c.option;
    InterfaceChoice choice;
    // A marker that no real source would give. If it is still there after a failure, the resolve
    // did not write a half-finished choice to its output.
    choice.origin = "untouched";
    Status s = resolve_interface(env(), option, &choice, owned());
    if (*c.scheme) {
      ASSERT_TRUE(s.is_ok()) << s.message();
      EXPECT_EQ(choice.uri.scheme, c.scheme);
      EXPECT_EQ(choice.origin, c.origin_or_error);
    } else {
      EXPECT_EQ(s.code(), Status::Code::kInvalid);
      EXPECT_EQ(s.message(), c.origin_or_error);
      EXPECT_EQ(choice.origin, "untouched");
    }
  }
}

TEST_F(GpibConfigTest, ErrorsInTheNamedFileNameTheFileAndLine) {
  const fs::path file = write("bad.conf", "\n\ninterface = prologix://h:0\n");
  env_["HARKOPIX_GPIB_CONF"] = file.string();
  InterfaceChoice choice;
  Status s = resolve_interface(env(), std::nullopt, &choice, owned());
  EXPECT_EQ(s.code(), Status::Code::kInvalid);
  EXPECT_EQ(s.message(), file.string() +
                             ":3: interface \"prologix://h:0\": at character 14: the port must "
                             "be a number from 1 to 65535");
}

// A file named outright has to be there. One that the search path merely suggests may be missing,
// and the search then goes on to the next.
TEST_F(GpibConfigTest, NamedFileMustExist) {
  env_["HARKOPIX_GPIB_CONF"] = (home_ / "missing.conf").string();
  InterfaceChoice c;
  Status s = resolve_interface(env(), std::nullopt, &c, owned());
  EXPECT_EQ(s.message(), "HARKOPIX_GPIB_CONF: the file " + (home_ / "missing.conf").string() +
                             " does not exist; create it or name another in HARKOPIX_GPIB_CONF");
}

// Only a regular file is read: anything else fails at once, by its kind, and is not read (a
// FIFO without a writer would block the open for ever, /dev/zero would never end).
TEST_F(GpibConfigTest, OnlyARegularFileIsRead) {
  const fs::path fifo = home_ / "fifo.conf";
  // Nothing opens the FIFO for writing, so a plain blocking open for reading would wait on it
  // without end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = home_ / "socket.conf";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is an array of fixed size. The length must be strictly smaller, because strcpy also
  // writes the terminating NUL.
  ASSERT_LT(socket_path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  // Binding a Unix socket to a path is what creates the socket's entry in the file system; it need
  // not listen for the test. The descriptor stays open until the cases are done.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const fs::path dir = home_ / "dir.conf";
  fs::create_directory(dir);
  const fs::path link_to_fifo = home_ / "link.conf";
  // The link must be reported by the kind of what it points to, so its case expects "a FIFO" just
  // as the direct path does.
  fs::create_symlink(fifo, link_to_fifo);

  const std::string what_to_do =
      "; the configuration must be a regular text file of at most 64 KiB (or set "
      "HARKOPIX_GPIB)";
  const struct {
    std::string path;
    std::string kind;
  } cases[] = {
      {fifo.string(), "a FIFO"},           {link_to_fifo.string(), "a FIFO"},
      {"/dev/zero", "a character device"}, {dir.string(), "a directory"},
      {socket_path.string(), "a socket"},
  };
  for (const auto& c : cases) {
    bool found = false;
    Configuration config;
    config.interface.origin = "untouched";
    // The reading runs on a thread of its own so that a blocked open shows up as a failure.
    // Leaving the loop early would not help: the future from std::async waits in its destructor
    // until the thread has finished.
    auto reading = std::async(std::launch::async,
                              [&] { return read_config_file(c.path, &found, &config, owned()); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": the reading blocked";
      // A writer lets an open() that waits for one go on, so that the test can end.
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    // The other thread writes found and config, so they are looked at only after get() has
    // returned and that thread's work is complete.
    Status s = reading.get();
    // found says that something exists at the path, not that it could be read, so it is true along
    // with the error.
    EXPECT_TRUE(found) << c.path;
    EXPECT_EQ(s.code(), Status::Code::kInvalid) << c.path;
    EXPECT_EQ(s.message(), c.path + ": " + c.kind + ", not a regular file" + what_to_do);
    EXPECT_EQ(config.interface.origin, "untouched") << c.path;
  }
  ::close(sock);
}

TEST_F(GpibConfigTest, FileSizeLimit) {
  // Comment lines up to exactly 64 KiB are a configuration file; one byte more is not.
  const std::string setting = "interface = sim\n";
  // The setting takes 16 bytes and leaves 65520 to fill. That makes 655 lines of 100 bytes and a
  // last one of 20, each ending in a newline. Lines this short stay far below the limit on a
  // line's length, so the size of the file is all that is tested.
  std::string text = setting;
  while (text.size() < kConfigMaxBytes) {
    const std::size_t room = kConfigMaxBytes - text.size();
    text += std::string(std::min<std::size_t>(room, 100), '#');
    text.back() = '\n';
  }
  ASSERT_EQ(text.size(), kConfigMaxBytes);
  bool found = false;
  Configuration config;
  const fs::path fits = write("fits.conf", text);
  EXPECT_TRUE(read_config_file(fits.string(), &found, &config, owned()).is_ok());
  EXPECT_EQ(config.interface.uri.scheme, "sim");

  // The extra byte is a blank line, which would mean nothing to the parser, so the size alone can
  // be the reason for the refusal.
  const fs::path big = write("big.conf", text + "\n");
  // Without the reset, the "sim" of the first reading would still be in config, and the last check
  // could not tell whether the large file had set anything.
  config = Configuration{};
  Status s = read_config_file(big.string(), &found, &config, owned());
  EXPECT_TRUE(found);
  EXPECT_EQ(s.message(), big.string() +
                             ": larger than 65536 bytes; the configuration must be a regular "
                             "text file of at most 64 KiB (or set HARKOPIX_GPIB)");
  EXPECT_TRUE(config.interface.uri.scheme.empty());
}

// The parser on its own, error texts word for word. "<f>" stands for the file name.
TEST(ConfigTextTest, Texts) {
  using namespace std::string_literals;  // texts with NUL bytes in them
  // A comment line of exactly the greatest length. Ended by "\r\n" it is still accepted, so the
  // line ending does not count, while one more '#' makes it too long. The limit holds for comments
  // too, and for a last line without a newline.
  const std::string long_line(kConfigMaxLineBytes, '#');
  // One byte-order mark at the very start is skipped; a second becomes part of the name and makes
  // it unknown. A '#' starts a comment only at the start of a line: after a value it belongs to
  // the value, so "sim # bench 3" fails at character 4, the blank after the scheme, and "yes #
  // reports" is neither yes nor no.
  const struct {
    std::string text;
    // The URI's scheme, path and origin, " @N" for an address and " png" for png = yes; or the
    // error with "<f>".
    std::string result;
  } cases[] = {
      {"interface = sim\n", "sim  <f>:1"},
      {"  interface=vxi11://gw/gpib0  ", "vxi11 gpib0 <f>:1"},
      {"# bench 3\n\n\tinterface\t=\tni488:/opt/lib.so\r\n# end\r\n", "ni488 /opt/lib.so <f>:3"},
      {"\xEF\xBB\xBFinterface = sim\n", "sim  <f>:1"},
      {"\xEF\xBB\xBF# a byte-order mark, then a comment\ninterface = sim", "sim  <f>:2"},
      {long_line + "\r\ninterface = sim\n", "sim  <f>:2"},
      {long_line + "#\ninterface = sim\n",
       "<f>:1: the line is longer than 4096 bytes; a setting is one short line"},
      {"interface = sim\n" + long_line + "##",
       "<f>:2: the line is longer than 4096 bytes; a setting is one short line"},
      {"", "<f>: no 'interface = URI' line; add one, such as interface = prologix:/dev/ttyUSB0"},
      {"# nothing\n\n",
       "<f>: no 'interface = URI' line; add one, such as interface = prologix:/dev/ttyUSB0"},
      {"\xEF\xBB\xBF",
       "<f>: no 'interface = URI' line; add one, such as interface = prologix:/dev/ttyUSB0"},
      {"\xFF\xFEi\0n\0"s, "<f>:1: the file is UTF-16 text; save it as UTF-8"},
      {"\xFE\xFF\0i\0n"s, "<f>:1: the file is UTF-16 text; save it as UTF-8"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFinterface = sim",
       "<f>:1: unknown setting \"\xEF\xBB\xBFinterface\" (the settings are interface and png)"},
      {"interface sim\n",
       "<f>:1: expected a line of the form 'name = value', such as interface = sim or png = yes"},
      {"# c\nport = 5\n", "<f>:2: unknown setting \"port\" (the settings are interface and png)"},
      {"Interface = sim\n",
       "<f>:1: unknown setting \"Interface\" (the settings are interface and png)"},
      {"interface = sim\n = yes\n",
       "<f>:2: unknown setting \"\" (the settings are interface and png)"},
      {"interface = sim\ninterface = ni488\n",
       "<f>:2: interface is set again (first set on line 1); keep one of the two"},
      {"interface =\n",
       "<f>:1: no URI after 'interface ='; write one, such as interface = prologix:/dev/ttyUSB0"},
      {"\ninterface = prologix://h:0\n",
       "<f>:2: interface \"prologix://h:0\": at character 14: the port must be a number from 1 "
       "to 65535"},
      {"interface = sim # bench 3\n",
       "<f>:1: interface \"sim # bench 3\": at character 4: expected ':' or '?' after the "
       "scheme"},
      // A VISA resource, with the address it names.
      {"interface = GPIB0::7::INSTR\n", "ni488  <f>:1 @7"},
      {"interface = tcpip::gw::inst0\n", "vxi11 inst0 <f>:1"},
      {"interface = TCPIP::gw::gpib0,31::INSTR\n",
       "<f>:1: interface \"TCPIP::gw::gpib0,31::INSTR\": the address \"31\" is not a number from "
       "1 to 30"},
      // png: yes or no, before the interface or after it, once.
      {"png = yes\ninterface = sim\n", "sim  <f>:2 png"},
      {"interface = sim\n\tpng=yes \r\n", "sim  <f>:1 png"},
      {"interface = sim\npng = no\n", "sim  <f>:1"},
      {"png = yes\n",
       "<f>: no 'interface = URI' line; add one, such as interface = prologix:/dev/ttyUSB0"},
      {"interface = sim\npng = yes\npng = no\n",
       "<f>:3: png is set again (first set on line 2); keep one of the two"},
      {"png = no\ninterface = sim\npng = no\n",
       "<f>:3: png is set again (first set on line 1); keep one of the two"},
      {"interface = sim\npng = maybe\n", "<f>:2: png is yes or no, not \"maybe\""},
      {"interface = sim\npng = Yes\n", "<f>:2: png is yes or no, not \"Yes\""},
      {"interface = sim\npng = yes # reports\n", "<f>:2: png is yes or no, not \"yes # reports\""},
      {"interface = sim\npng =\n", "<f>:2: no value after 'png ='; write png = yes or png = no"},
      {"png = maybe\n", "<f>:1: png is yes or no, not \"maybe\""},
  };
  for (const auto& c : cases) {
    Configuration config;
    config.interface.origin = "untouched";
    // The configuration starts with png on. A text that parses without "png = yes" must end with
    // it off, which shows that a success replaces the old settings and does not add to them. A
    // text that fails must leave it on, even where its first line was a good "png = no".
    config.owned = {{"png", "yes"}};
    Status s = parse_config_text(c.text, "<f>", &config, owned());
    if (s.is_ok()) {
      const InterfaceChoice& i = config.interface;
      // A URI without a path leaves two blanks in a row, as in "sim  <f>:1"; they are part of the
      // expected text.
      EXPECT_EQ(i.uri.scheme + " " + i.uri.path + " " + i.origin +
                    (i.address ? " @" + std::to_string(*i.address) : "") +
                    (png(config) ? " png" : ""),
                c.result)
          << c.text;
    } else {
      EXPECT_EQ(s.code(), Status::Code::kInvalid) << c.text;
      EXPECT_EQ(s.message(), c.result) << c.text;
      EXPECT_EQ(config.interface.origin, "untouched") << c.text;
      EXPECT_TRUE(png(config)) << c.text;
    }
  }
}

TEST(InterfaceUriTest, Forms) {
  using namespace std::string_literals;
  // A port of 0 stands for no port given. It cannot be mistaken for a real one, since a URI with
  // port 0 is refused.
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
    // "VXI11" in capitals must come out as "vxi11", so the scheme is matched without regard to
    // case. The host of "[::1]:4000" comes out without its brackets, which are there only to keep
    // the address's colons apart from the port's.
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
    EXPECT_EQ(u.port.value_or(0), c.port) << c.text;
  }
  InterfaceUri u;
  ASSERT_TRUE(parse_interface_uri("sim?pad=5&id=ID%20TEK/X,", &u).is_ok());
  // "%20" is decoded to a blank, while the slash and the comma in an option's value stay as they
  // are and do not begin a path or another option.
  EXPECT_EQ(u.option("id"), "ID TEK/X,");
  const struct {
    std::string text;
    std::string message;
  } bad[] = {
      {"", "interface: the interface URI is empty"},
      {"://x",
       "interface \"://x\": at character 1: a URI starts with its scheme, such as sim "
       "or prologix"},
      {"sim?id=%4",
       "interface \"sim?id=%4\": at character 8: '%' is not followed by two "
       "hexadecimal digits"},
      {"sim?=3", "interface \"sim?=3\": at character 5: an option has no name before '='"},
      {"prologix://:5", "interface \"prologix://:5\": at character 12: no host name after '//'"},
      {"x y", "interface \"x y\": at character 2: expected ':' or '?' after the scheme"},
      // Nothing after the address in brackets is dropped unseen.
      {"vxi11://[::1]4000/inst0",
       "interface \"vxi11://[::1]4000/inst0\": at character 14: "
       "expected ':' and a port, or nothing, after ']'"},
      {"vxi11://[::1]:/inst0",
       "interface \"vxi11://[::1]:/inst0\": at character 15: the port "
       "must be a number from 1 to 65535"},
      // A NUL would cut the path short where the C library takes it.
      {"ni488:/lib\0.so"s,
       "interface \"ni488:/lib\0.so\": at character 11: the control character 0x00 cannot "
       "stand in a URI (in an option value, write it as %00)"s},
      {"sim?id=A\x1b[2J",
       "interface \"sim?id=A\x1b[2J\": at character 9: the control "
       "character 0x1B cannot stand in a URI (in an option value, write it "
       "as %1B)"},
  };
  for (const auto& c : bad) {
    u = InterfaceUri{};
    u.scheme = "untouched";
    Status s = parse_interface_uri(c.text, &u);
    EXPECT_EQ(s.code(), Status::Code::kInvalid) << c.text;
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(u.scheme, "untouched") << c.text;
  }
}

}  // namespace
}  // namespace harkopix::gpib
