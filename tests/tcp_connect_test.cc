// The TCP connect against real sockets on loopback: a listener, a port that refuses, a listener
// whose queue is full and so never answers, names that a stand-in resolver does not know, and
// the waits under signals and stop requests.
#include "base/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_request.h"

namespace harkopix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr TcpLimits kQuick{milliseconds(5000), milliseconds(5000)};

HostAddress ipv4(const char* dotted) {
  HostAddress h;
  auto* in = reinterpret_cast<sockaddr_in*>(&h.address);
  in->sin_family = AF_INET;
  ::inet_pton(AF_INET, dotted, &in->sin_addr);
  h.length = sizeof(sockaddr_in);
  return h;
}

// A resolver that knows every name and answers with `addresses`.
Resolver answering(const std::vector<HostAddress>& addresses) {
  return [addresses](const std::string&, std::vector<HostAddress>* found) {
    *found = addresses;
    return 0;
  };
}

// A TCP socket bound to a port of its own on 127.0.0.1; listening when `backlog` is given.
// Bound but not listening, it keeps the port taken, and a connect to it is refused.
class LoopbackPort {
 public:
  explicit LoopbackPort(int backlog = -1) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (backlog >= 0) {
      EXPECT_EQ(::listen(fd_, backlog), 0);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A listener that never answers a new connect: its accept queue (backlog 0, so one) is full
// and nobody accepts, so the kernel drops every further SYN.
class DeafListener {
 public:
  DeafListener() : port_(0) {
    for (int& f : fillers_) {
      f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port_.port()));
      // Loopback may take the connect at once; in progress is as good.
      if (::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
        ADD_FAILURE() << "a connect to fill the listener's queue failed: " << std::strerror(errno);
    }
  }
  ~DeafListener() {
    for (int f : fillers_) ::close(f);
  }
  int port() const { return port_.port(); }

 private:
  LoopbackPort port_;
  int fillers_[3];
};

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST(TcpConnectTest, ConnectsToAListenerAsAsked) {
  const struct {
    const char* host;
    TcpMode mode;
  } cases[] = {
      {"127.0.0.1", TcpMode::kNonBlocking},
      {"127.0.0.1", TcpMode::kBlocking},
      // The real resolver; "localhost" may give ::1 first, where nothing listens.
      {"localhost", TcpMode::kNonBlocking},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    LoopbackPort listener(4);
    int fd = -1;
    const Status s = tcp_connect("prologix://x", c.host, listener.port(), kQuick, c.mode, &fd);
    ASSERT_TRUE(s.is_ok()) << s.message();
    const int peer = ::accept(listener.fd(), nullptr, nullptr);
    EXPECT_GE(peer, 0);
    EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, c.mode == TcpMode::kNonBlocking);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_NE(nodelay, 0);
    // Connected for real: a byte goes through.
    EXPECT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL), 1);
    char got = 0;
    EXPECT_EQ(::recv(peer, &got, 1, 0), 1);
    ::close(peer);
    ::close(fd);
  }
}

TEST(TcpConnectTest, EachAddressInTurnAndTheFirstFailureIsTold) {
  LoopbackPort listener(4);
  // Nothing listens at 127.0.0.2 on that port; an AF_UNIX address is no TCP address.
  const HostAddress refused = ipv4("127.0.0.2");
  HostAddress not_inet;
  not_inet.address.ss_family = AF_UNIX;
  not_inet.length = sizeof(sockaddr_storage);
  const struct {
    std::vector<HostAddress> addresses;
    std::string message;  // empty: connected
  } cases[] = {
      {{refused, ipv4("127.0.0.1")}, ""},
      {{refused, not_inet}, "vxi11://gw/gpib0: connection refused"},
      {{not_inet, refused}, "vxi11://gw/gpib0: address family not supported by protocol"},
  };
  for (const auto& c : cases) {
    int fd = -1;
    const Status s = tcp_connect("vxi11://gw/gpib0", "gw", listener.port(), kQuick,
                                 TcpMode::kNonBlocking, &fd, answering(c.addresses));
    if (c.message.empty()) {
      ASSERT_TRUE(s.is_ok()) << s.message();
      EXPECT_GE(::accept(listener.fd(), nullptr, nullptr), 0);
      ::close(fd);
    } else {
      EXPECT_EQ(s.message(), c.message);
      EXPECT_EQ(fd, -1);
    }
  }
}

TEST(TcpConnectTest, FailuresAreToldInWordsAndLeaveNothingOpen) {
  LoopbackPort taken;  // bound, not listening
  const std::size_t before = open_descriptors();
  const Resolver unknown = [](const std::string&, std::vector<HostAddress>*) { return EAI_NONAME; };
  const struct {
    Resolver resolve;
    Status::Code code;
    std::string message;
  } cases[] = {
      {answering({ipv4("127.0.0.1")}), Status::Code::kUnavailable,
       "prologix://adapter:1234: connection refused"},
      {unknown, Status::Code::kUnavailable,
       "prologix://adapter:1234: the host adapter is not known (name or service not known); "
       "check the name and the name service, or give the IP address"},
      {answering({}), Status::Code::kUnavailable,
       "prologix://adapter:1234: the host adapter is not known (no address); check the name "
       "and the name service, or give the IP address"},
  };
  for (const auto& c : cases) {
    int fd = -7;
    const Status s = tcp_connect("prologix://adapter:1234", "adapter", taken.port(), kQuick,
                                 TcpMode::kBlocking, &fd, c.resolve);
    EXPECT_EQ(s.code(), c.code) << s.message();
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(fd, -7);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Counts the signals that come during a wait.
std::atomic<int> g_interruptions{0};
extern "C" void count_interruption(int) { g_interruptions.fetch_add(1); }

TEST(TcpConnectTest, AddressThatNeverAnswersEndsAtTheBudgetWhateverSignalsCome) {
  DeafListener deaf;
  // A handler without SA_RESTART: each signal ends the poll() under way with EINTR.
  struct sigaction on {
  }, old{};
  on.sa_handler = count_interruption;
  sigemptyset(&on.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &on, &old), 0);
  g_interruptions = 0;
  std::atomic<bool> waiting{true};
  const pthread_t waiter = ::pthread_self();
  std::thread interrupter([&] {
    while (waiting) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  int fd = -1;
  const auto start = Clock::now();
  const Status s = tcp_connect("prologix://127.0.0.1", "127.0.0.1", deaf.port(),
                               {milliseconds(5000), milliseconds(600)}, TcpMode::kNonBlocking, &fd);
  const auto took = Clock::now() - start;
  waiting = false;
  interrupter.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(s.code(), Status::Code::kTimeout);
  EXPECT_EQ(s.message(), "prologix://127.0.0.1: no answer (connection timed out)");
  EXPECT_GE(took, milliseconds(590));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_GT(g_interruptions.load(), 5);
  EXPECT_EQ(fd, -1);
}

TEST(TcpConnectTest, StopRequestEndsTheWait) {
  DeafListener deaf;
  int fd = -1;
  Status s;
  Clock::duration took{};
  {
    BreakableScope transfer;
    std::thread asker([] {
      std::this_thread::sleep_for(milliseconds(300));
      request_break();
    });
    const auto start = Clock::now();
    s = tcp_connect("vxi11://127.0.0.1/gpib0", "127.0.0.1", deaf.port(),
                    {milliseconds(20000), milliseconds(20000)}, TcpMode::kBlocking, &fd);
    took = Clock::now() - start;
    asker.join();
  }
  EXPECT_TRUE(take_break());
  EXPECT_EQ(s.message(), "vxi11://127.0.0.1/gpib0: stopped by Ctrl-C");
  EXPECT_GE(took, milliseconds(290));
  EXPECT_LT(took, milliseconds(1500));
  EXPECT_EQ(fd, -1);
}

}  // namespace
}  // namespace harkopix
