// The bus log of harkopix-scope: the TEXT of a write line, lines of many threads kept whole,
// and the lines a short exchange leaves over each of its servers.
#include "scope_servers/bus_log.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "scope_process.h"
#include "test_support.h"

namespace harkopix::servers {
namespace {

using testing::file_bytes;
using testing::gpib_for;
using testing::ScopeProcess;
using testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(BusLogTest, WriteTextIsTheFirst60BytesWithTheUnprintableAsHex) {
  const struct {
    std::string message;
    std::string text;
  } cases[] = {
      {"ID?", "ID?"},
      {"", ""},
      {"COPY START\r\n", "COPY START\\x0d\\x0a"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1f \x7e\x7f\x80\xff", "\\x1f ~\\x7f\\x80\\xff"},
      {"back\\slash", "back\\slash"},
      {std::string(60, 'x') + "y", std::string(60, 'x')},
      {std::string(59, 'x') + "\t", std::string(59, 'x') + "\\x09"},
  };
  for (const auto& c : cases) EXPECT_EQ(BusLog::text_of(c.message), c.text) << c.message;
}

TEST(BusLogTest, LinesOfManyThreadsStayWholeAndAllArrive) {
  TempDir dir;
  const std::string path = (dir.path() / "bus.log").string();
  {
    std::ofstream(path) << "earlier\n";  // appended to, not replaced
    BusLog log;
    ASSERT_TRUE(log.open(path).is_ok());
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) log.write(t, std::string(50, static_cast<char>('a' + t)));
      });
    for (auto& th : threads) th.join();
    log.ifc();
  }
  const std::vector<std::string> lines = lines_of(file_bytes(path));
  ASSERT_EQ(lines.size(), 1u + 8 * 200 + 1);
  EXPECT_EQ(lines.front(), "earlier");
  EXPECT_EQ(lines.back(), "ifc");
  std::set<std::string> kinds(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(kinds.size(), 8u);
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(kinds.count("write " + std::to_string(t) + " " +
                          std::string(50, static_cast<char>('a' + t))),
              1u);
}

TEST(BusLogTest, ANotOpenedLogWritesNothingAndABadPathSaysWhatToDo) {
  BusLog quiet;
  quiet.read(5);  // nothing to write to: no effect
  BusLog log;
  const Status s = log.open("/nonexistent-dir/bus.log");
  EXPECT_FALSE(s.is_ok());
  EXPECT_NE(s.message().find("/nonexistent-dir/bus.log"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("give --log a file that can be written"), std::string::npos);
}

// The program's link-up, a clear of the scope, "id?" and its reply, over each server of one
// harkopix-scope: each leaves the same lines.
TEST(BusLogTest, AShortExchangeOverEachServerLeavesItsLines) {
  TempDir dir;
  const std::string path = (dir.path() / "bus.log").string();
  ScopeProcess scope(
      {"--vxi11=0", "--portmap=0", "--prologix-pty", "--prologix-tcp=0", "--log=" + path});
  ASSERT_TRUE(scope.ok()) << scope.error();
  const std::string uris[] = {
      "vxi11://127.0.0.1:" + std::to_string(scope.vxi11_port()) + "/gpib0",
      "prologix:" + scope.pty_path() + "?read_tmo_ms=100",
      "prologix://127.0.0.1:" + std::to_string(scope.tcp_port()) + "?read_tmo_ms=100",
  };
  std::size_t seen = 0;
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    {
      gpib::Gpib g = gpib_for(uri);
      const testing::LinkUp up = testing::link_up(g, 5);
      ASSERT_GT(up.ud, 0);
      ASSERT_FALSE(g.ibclr(up.ud).failed());
      ASSERT_FALSE(g.ibwrt(up.ud, "id?").failed());
      std::array<std::uint8_t, 40> reply{};
      const gpib::IbResult r = g.ibrd(up.ud, reply);
      ASSERT_FALSE(r.failed()) << r.cause.message();
    }
    const std::vector<std::string> lines = lines_of(file_bytes(path));
    ASSERT_GE(lines.size(), seen);
    const std::vector<std::string> these(lines.begin() + static_cast<std::ptrdiff_t>(seen),
                                         lines.end());
    seen = lines.size();
    EXPECT_EQ(these,
              (std::vector<std::string>{"ifc", "clear 1", "clear 5", "write 5 id?", "read 5"}));
  }
}

}  // namespace
}  // namespace harkopix::servers
