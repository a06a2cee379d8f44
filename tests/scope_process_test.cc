// A peer a test starts does not outlive the test: a test process that ends without ending its
// peer (a death test's child leaves by _Exit, a crash kills it) has the peer ended too, so no
// run of the tests leaves a server behind.
#include "scope_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace harkopix::testing {
namespace {

// True once the process has ended: gone, or a zombie waiting for whoever adopted it.
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto paren = text.rfind(')');
  return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

TEST(ScopeProcessTest, PeerEndsWithTheProcessThatStartedIt) {
  const struct {
    const char* name;
    int signal_number;  // 0: the test process leaves by _exit
  } cases[] = {{"_exit", 0}, {"killed", SIGKILL}, {"crashed", SIGSEGV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t test_process = ::fork();
    ASSERT_GE(test_process, 0);
    if (test_process == 0) {
      ::close(fds[0]);
      // Left without its destructor, as _Exit and a crash leave it.
      auto* peer = new ScopeProcess({"--vxi11=0", "--portmap=0"});
      const pid_t pid = peer->ok() ? peer->pid() : -1;
      if (::write(fds[1], &pid, sizeof pid) != sizeof pid) std::_Exit(2);
      if (c.signal_number != 0) {
        ::signal(c.signal_number, SIG_DFL);
        ::raise(c.signal_number);
      }
      std::_Exit(0);
    }
    ::close(fds[1]);
    pid_t peer = -1;
    const bool told = ::read(fds[0], &peer, sizeof peer) == sizeof peer;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(test_process, &status, 0);
    ASSERT_TRUE(told && peer > 0) << "harkopix-scope did not start";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended(peer) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ended(peer)) << "harkopix-scope (pid " << peer << ") outlived its test";
    if (!ended(peer)) ::kill(peer, SIGKILL);
  }
}

}  // namespace
}  // namespace harkopix::testing
