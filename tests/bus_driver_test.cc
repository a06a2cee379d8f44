// The NI-488 operations over the in-process simulated scope: descriptors, status words and the
// read-to-file operation's promise that a file appears whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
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
