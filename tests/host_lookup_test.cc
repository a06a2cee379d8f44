// Host lookups on their own thread: the real resolver for names that need no name server, and
// a resolver that never answers for the deadline and the stop request.
#include "base/host_lookup.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/stop_request.h"

namespace harkopix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A name server that does not answer until the test lets it go.
std::atomic<bool> g_answer{false};
// Polls g_answer every 10 ms and leaves the vector as it is. While the flag is false the call does
// not return, so a test that lets the lookup reach it sets the flag afterwards to let the lookup's
// thread finish.
int unanswered(const std::string&, std::vector<HostAddress>*) {
  while (!g_answer) std::this_thread::sleep_for(milliseconds(10));
  // The resolver's code for a temporary failure, so even a released call gives no address.
  return EAI_AGAIN;
}

TEST(HostLookupTest, NumericAddressAndLocalhost) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::vector<HostAddress> found;
    Status s = look_up_host("vxi11://x/gpib0", host, milliseconds(5000), &found);
    ASSERT_TRUE(s.is_ok()) << s.message();
    ASSERT_FALSE(found.empty()) << host;
    bool loopback = false;
    for (const HostAddress& a : found) {
      // The socket address holds its bytes in network order, hence htonl on the constant. The |=
      // keeps a match found earlier in the list.
      if (a.address.ss_family == AF_INET)
        loopback |= reinterpret_cast<const sockaddr_in&>(a.address).sin_addr.s_addr ==
                    htonl(INADDR_LOOPBACK);
      // localhost may resolve to IPv6 alone; such an entry counts by its family, without comparing
      // the address.
      if (a.address.ss_family == AF_INET6) loopback = true;
    }
    EXPECT_TRUE(loopback) << host;
  }
}

// An address written out asks no name service: a resolver that never answers is not asked.
TEST(HostLookupTest, WrittenOutAddressIsReadWithoutTheResolver) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    std::vector<HostAddress> found;
    // Asking the resolver could not end in success here, whatever an earlier test left in
    // g_answer: it would block or return EAI_AGAIN.
    Status s = look_up_host("vxi11://x/gpib0", host, milliseconds(20000), &found, unanswered);
    ASSERT_TRUE(s.is_ok()) << s.message();
    ASSERT_EQ(found.size(), 1u) << host;
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    EXPECT_EQ(found[0].address.ss_family, std::string(host) == "::1" ? AF_INET6 : AF_INET);
  }
}

TEST(HostLookupTest, UnknownNameLeavesTheAddressesAlone) {
  // One element is there beforehand, so a size of 1 at the end shows that the failed lookup
  // neither cleared the vector nor added to it.
  std::vector<HostAddress> found(1);
  Status s = look_up_host("vxi11://gw.invalid/gpib0", "gw.invalid", milliseconds(20000), &found);
  EXPECT_EQ(s.code(), Status::Code::kUnavailable);
  // rfind from position 0 tests for a prefix. The reason after the bracket is the system
  // resolver's own wording and is not compared.
  EXPECT_EQ(s.message().rfind("vxi11://gw.invalid/gpib0: the host gw.invalid is not known (", 0),
            0u)
      << s.message();
  EXPECT_EQ(found.size(), 1u);
}

TEST(HostLookupTest, NameServerThatDoesNotAnswerEndsAtTheBudget) {
  g_answer = false;
  std::vector<HostAddress> found;
  const auto start = Clock::now();
  Status s = look_up_host("vxi11://gw/gpib0", "gw", milliseconds(300), &found, unanswered);
  const auto took = Clock::now() - start;
  // Set only after the time is taken: a lookup that waited for its resolver would hang here
  // instead of returning at 300 ms.
  g_answer = true;
  EXPECT_EQ(s.message(),
            "vxi11://gw/gpib0: the host gw is not known (no answer from the name service within "
            "0.3 s); check the name and the name service, or give the IP address");
  EXPECT_GE(took, milliseconds(290));
  EXPECT_LT(took, milliseconds(2000));
}

// Runs as the body of a death test and reports through its exit code. The request comes after 300
// ms of a 20 s budget, so an end within 1300 ms leaves one second for noticing it and cannot be
// the deadline.
[[noreturn]] void stop_a_lookup() {
  g_answer = false;
  std::thread asker([] {
    std::this_thread::sleep_for(milliseconds(300));
    request_termination(SIGTERM);
  });
  std::vector<HostAddress> found;
  const auto start = Clock::now();
  Status s = look_up_host("vxi11://gw/gpib0", "gw", milliseconds(20000), &found, unanswered);
  const auto took = Clock::now() - start;
  asker.join();
  g_answer = true;
  const bool ok =
      s.message() == "vxi11://gw/gpib0: the program was told to end" && took < milliseconds(1300);
  if (!ok)
    std::fprintf(stderr, "%s after %lld ms\n", s.message().c_str(),
                 static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
  // Skips destructors and exit handlers, so none of them runs while the resolver's thread may
  // still be about. The message above is not lost, as stderr is unbuffered.
  std::_Exit(ok ? 0 : 1);
}

TEST(HostLookupTest, StopRequestEndsTheWait) {
  // This style starts the test program anew for the child, so threads left by earlier tests play
  // no part, and the termination request stays out of the parent process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_a_lookup(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace harkopix
