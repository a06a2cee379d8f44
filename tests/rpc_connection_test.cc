// The waits of RpcConnection against a peer on the other end of a socket pair that misbehaves
// on purpose: it never answers, trickles its answer a byte at a time, or never reads the call.
// Each call ends at its deadline, and one that may be stopped ends within a second of a
// request to stop (a break inside a BreakableScope, which can be taken back); one that may not
// be stopped goes on to its deadline.
#include "gpib/rpc_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/stop_request.h"
#include "base/thread_without_signals.h"
#include "protocol/vxi11_rpc.h"

namespace harkopix::gpib {
namespace {

using Clock = RpcConnection::Clock;
using Outcome = RpcConnection::Outcome;
using std::chrono::milliseconds;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

enum class Peer {
  kSilent,     // reads the call, never answers
  kTrickle,    // reads the call, then sends a whole reply one byte every 50 ms
  kNeverReads  // takes nothing of the call
};

// The reply to a call of xid `xid` whose result is one word (a Device_Error of 0), with its
// record mark.
std::vector<std::uint8_t> reply_to(std::uint32_t xid) {
  const std::uint32_t words[] = {0x80000000u | 28, xid, 1, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> out(sizeof words);
  for (std::size_t i = 0; i < std::size(words); ++i) {
    const std::uint32_t w = htonl(words[i]);
    std::memcpy(out.data() + 4 * i, &w, 4);
  }
  return out;
}

// The peer's end of a socket pair, on a thread of its own that blocks every signal; it ends
// when the test is done with the connection.
class MisbehavingPeer {
 public:
  explicit MisbehavingPeer(Peer kind) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    ours_ = fds[0];
    theirs_ = fds[1];
    thread_ = thread_without_signals([this, kind, done = done_.get_future()] { run(kind, done); });
  }
  ~MisbehavingPeer() {
    done_.set_value();
    if (thread_.joinable()) thread_.join();
    if (theirs_ >= 0) ::close(theirs_);
  }
  MisbehavingPeer(const MisbehavingPeer&) = delete;
  MisbehavingPeer& operator=(const MisbehavingPeer&) = delete;

  // The connection's end; the connection closes it.
  int take_fd() { return std::exchange(ours_, -1); }

 private:
  void run(Peer kind, const std::future<void>& done) {
    if (kind == Peer::kNeverReads) {
      done.wait();
      return;
    }
    std::uint8_t call[4096];
    if (::read(theirs_, call, sizeof call) < 8) return;
    std::uint32_t xid;
    std::memcpy(&xid, call + 4, 4);
    if (kind == Peer::kSilent) {
      done.wait();
      return;
    }
    for (std::uint8_t byte : reply_to(ntohl(xid))) {
      if (done.wait_for(milliseconds(50)) == std::future_status::ready) return;
      if (::send(theirs_, &byte, 1, MSG_NOSIGNAL) != 1) return;
    }
  }

  int ours_ = -1, theirs_ = -1;
  std::promise<void> done_;
  std::thread thread_;
};

struct WaitCase {
  const char* name;
  Peer peer;
  bool stoppable;
  bool break_at_300ms;  // a break, inside a BreakableScope, 0.3 s into the call
  milliseconds deadline;
  Outcome outcome;
  double at_least, below;  // seconds the call takes
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class RpcConnectionWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(RpcConnectionWaitTest, EndsAtItsDeadlineOrSoonAfterAStop) {
  const WaitCase& c = GetParam();
  MisbehavingPeer peer(c.peer);
  RpcConnection connection(peer.take_fd(), DEVICE_CORE, DEVICE_CORE_VERSION);
  // Far more than the socket pair holds, for the peer that never reads.
  std::vector<char> data(c.peer == Peer::kNeverReads ? 16u << 20 : 4);
  Device_WriteParms p{};
  p.data.data_len = static_cast<u_int>(data.size());
  p.data.data_val = data.data();
  Device_Error result{};
  std::string words;
  const auto start = Clock::now();
  std::optional<std::thread> asker;
  if (c.break_at_300ms) {
    asker = thread_without_signals([] {
      std::this_thread::sleep_for(milliseconds(300));
      request_break();
    });
  }
  Outcome o;
  {
    BreakableScope transfer;
    o = connection.call(vxi11::kDeviceWrite, vxi11::xdr_proc(xdr_Device_WriteParms), &p,
                        vxi11::xdr_proc(xdr_Device_Error), &result,
                        {start + c.deadline, c.stoppable}, &words);
  }
  const double took = seconds_since(start);
  if (asker) asker->join();
  take_break();
  EXPECT_EQ(o, c.outcome) << words;
  EXPECT_GE(took, c.at_least);
  EXPECT_LT(took, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RpcConnectionWaitTest,
    ::testing::Values(WaitCase{"SilentPeerAtTheDeadline", Peer::kSilent, true, false,
                               milliseconds(600), Outcome::kTimedOut, 0.55, 3.0},
                      WaitCase{"TricklingPeerAtTheDeadline", Peer::kTrickle, true, false,
                               milliseconds(600), Outcome::kTimedOut, 0.55, 3.0},
                      WaitCase{"PeerThatNeverReadsAtTheDeadline", Peer::kNeverReads, true, false,
                               milliseconds(600), Outcome::kTimedOut, 0.55, 3.0},
                      WaitCase{"SilentPeerStopped", Peer::kSilent, true, true, milliseconds(30000),
                               Outcome::kStopped, 0.25, 1.3},
                      WaitCase{"TricklingPeerStopped", Peer::kTrickle, true, true,
                               milliseconds(30000), Outcome::kStopped, 0.25, 1.3},
                      WaitCase{"PeerThatNeverReadsStopped", Peer::kNeverReads, true, true,
                               milliseconds(30000), Outcome::kStopped, 0.25, 1.3},
                      WaitCase{"UnstoppableCallGoesOnToItsDeadline", Peer::kSilent, false, true,
                               milliseconds(1500), Outcome::kTimedOut, 1.45, 4.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The trickled reply taken whole when the deadline leaves time for it: the waits between the
// bytes do not end the call.
TEST(RpcConnectionTest, TrickledReplyIsTakenWholeWithinItsDeadline) {
  MisbehavingPeer peer(Peer::kTrickle);
  RpcConnection connection(peer.take_fd(), DEVICE_CORE, DEVICE_CORE_VERSION);
  Device_Link lid = 3;
  Device_Error result{};
  result.error = 99;
  std::string words;
  const Outcome o = connection.call(vxi11::kDestroyLink, vxi11::xdr_proc(xdr_Device_Link), &lid,
                                    vxi11::xdr_proc(xdr_Device_Error), &result,
                                    {Clock::now() + std::chrono::seconds(30)}, &words);
  EXPECT_EQ(o, Outcome::kOk) << words;
  EXPECT_EQ(result.error, 0);
}

}  // namespace
}  // namespace harkopix::gpib
