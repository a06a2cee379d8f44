// harkopix-scope's scope lives as an instrument does: one per address for the whole process,
// whatever server, connection or link reaches it. A hardcopy left half read by a client that
// went away goes on for the next client, over another connection and another server, until a
// device clear stops it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "scope_process.h"
#include "test_support.h"

namespace harkopix::servers {
namespace {

using gpib::IbResult;
using testing::gpib_for;
using testing::ScopeProcess;
using testing::TempDir;

constexpr int kAddress = 5;
constexpr std::size_t kPiece = 16 * 1024UL;

// The colour hardcopy, not padded: every piece of it differs from the others.
const std::string kSetup =
    testing::set_up_command(workflow::kHorizontalSuffix, workflow::kScreenSuffix);

std::string expected_hardcopy() {
  TempDir dir;
  gpib::Gpib g = gpib_for("sim");
  const testing::LinkUp up = testing::link_up(g, kAddress);
  g.ibwrt(up.ud, kSetup);
  g.ibwrt(up.ud, "COPY START");
  const IbResult r = g.ibrdf(up.ud, dir.path() / "SIM.TIF");
  return r.failed() ? "" : testing::file_bytes(dir.path() / "SIM.TIF");
}

// A new client: the program's link-up (an interface clear and a clear of DEV1's address 1,
// neither of which stops the scope at kAddress), then one read of up to kPiece bytes.
struct Client {
  explicit Client(const std::string& uri, int tmo = gpib::T3s)
      : g(gpib_for(uri)), ud(testing::link_up(g, kAddress, tmo).ud) {}
  std::string read(IbResult* result) {
    std::array<std::uint8_t, kPiece> buffer{};
    *result = g.ibrd(ud, buffer);
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::size_t>(std::max<long>(result->ibcnt, 0)));
  }
  gpib::Gpib g;
  int ud;
};

TEST(ScopeBusTest, AScopeLeftTalkingTalksToTheNextClientUntilADeviceClear) {
  const std::string hardcopy = expected_hardcopy();
  ASSERT_GT(hardcopy.size(), 4 * kPiece);
  ScopeProcess scope({"--vxi11=0", "--portmap=0", "--prologix-tcp=0"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  const std::string vxi11 = "vxi11://127.0.0.1:" + std::to_string(scope.vxi11_port()) + "/gpib0";
  const std::string prologix =
      "prologix://127.0.0.1:" + std::to_string(scope.tcp_port()) + "?read_tmo_ms=100";
  IbResult r;
  {
    // The first client starts a hardcopy, takes one piece and goes away.
    Client first(vxi11);
    ASSERT_GT(first.ud, 0);
    ASSERT_FALSE(first.g.ibclr(first.ud).failed());
    ASSERT_FALSE(first.g.ibwrt(first.ud, kSetup).failed());
    ASSERT_FALSE(first.g.ibwrt(first.ud, "COPY START").failed());
    EXPECT_EQ(first.read(&r), hardcopy.substr(0, kPiece));
    EXPECT_FALSE(r.ibsta & gpib::END);
  }
  {
    // Another connection and link to the same address: the next piece, where the first stopped.
    Client second(vxi11);
    ASSERT_GT(second.ud, 0);
    EXPECT_EQ(second.read(&r), hardcopy.substr(kPiece, kPiece)) << r.cause.message();
  }
  {
    // Another server: the Prologix emulation reaches the same scope, still talking.
    Client third(prologix);
    ASSERT_GT(third.ud, 0);
    const std::string got = third.read(&r);
    ASSERT_GT(got.size(), 0u) << r.cause.message();
    EXPECT_EQ(got, hardcopy.substr(2 * kPiece, got.size()));
  }
  // A device clear at the scope's address ends it: the next read waits in vain.
  Client last(vxi11, gpib::T1s);
  ASSERT_GT(last.ud, 0);
  ASSERT_FALSE(last.g.ibclr(last.ud).failed());
  last.read(&r);
  EXPECT_TRUE(r.failed());
  EXPECT_TRUE(r.ibsta & gpib::TIMO) << r.cause.message();
  EXPECT_EQ(r.ibcnt, 0);
}

}  // namespace
}  // namespace harkopix::servers
