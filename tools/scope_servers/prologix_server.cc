// Prologix emulation served by harkopix-scope: GPIB-ETHERNET on TCP (one acceptor thread, one
// thread and one adapter per connection) and GPIB-USB on a pseudo-terminal (one thread; each
// time a program opens and closes the terminal is one session with fresh adapter settings).
// Every adapter reaches the same scopes, on the shared ScopeBus. stop() wakes every thread
// through one pipe, joins them and closes every descriptor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/posix_error.h"
#include "scope_servers/prologix_adapter.h"
#include "scope_servers/pty_port.h"
#include "scope_servers/scope_server.h"
#include "scope_servers/stop_signal.h"

namespace harkopix::servers {

using sim::SimOptions;
namespace {

// The scope that talks to an adapter listening to all: the one whose front panel harkopix-scope
// serves, to an adapter of the flavour asked for.
Talker talker_of(const ServerConfig& config) {
  return Talker{config.front_panel, panel_pad(config.scope),
                config.scope.flavour == SimOptions::Flavour::kPrologix};
}

std::string version_of(const ServerConfig& config, const char* prologix) {
  return config.scope.flavour == SimOptions::Flavour::kAr488 ? kAr488Version : prologix;
}

class TcpServer : public ScopeServer {
 public:
  explicit TcpServer(const ServerConfig& config)
      : bus_(config.bus_or_own()),
        talker_(talker_of(config)),
        version_(version_of(config, kPrologixEthernetVersion)) {}
  ~TcpServer() override { stop(); }

  Status start(const std::string& address, int port) {
    Status s = stop_.open();
    if (!s.is_ok()) return s;
    const std::string where = "Prologix emulation on TCP " + address + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* ai = nullptr;
    const int gai = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &ai);
    if (gai != 0)
      return Status::invalid(where, "not an IP address (" + std::string(gai_strerror(gai)) + ")");
    listen_fd_ = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
      ::freeaddrinfo(ai);
      return posix_error(where);
    }
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = ::bind(listen_fd_, ai->ai_addr, ai->ai_addrlen) == 0;
    ::freeaddrinfo(ai);
    if (!bound || ::listen(listen_fd_, 16) != 0) return posix_error(where);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = ss.ss_family == AF_INET6;
    describe_ =
        std::string("prologix-tcp ") + (v6 ? "[" : "") + host + (v6 ? "]" : "") + ":" + serv;
    acceptor_ = std::thread([this] { accept_loop(); });
    return Status::ok();
  }

  std::string describe() const override { return describe_; }

  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    stop_.raise();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd pfds[2] = {{listen_fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      if (::poll(pfds, 2, -1) < 0 && errno != EINTR) return;
      if (pfds[1].revents) return;
      if (!(pfds[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] {
        PrologixAdapter adapter(bus_.get(), version_, talker_);
        adapter.serve(fd, stop_.fd());  // every end closes the connection
        ::close(fd);
      });
    }
  }

  const std::shared_ptr<ScopeBus> bus_;
  const Talker talker_;
  const std::string version_;
  StopSignal stop_;
  int listen_fd_ = -1;
  std::string describe_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  bool stopped_ = false;
};

class PtyServer : public ScopeServer {
 public:
  explicit PtyServer(const ServerConfig& config)
      : bus_(config.bus_or_own()),
        talker_(talker_of(config)),
        version_(version_of(config, kPrologixUsbVersion)) {}
  ~PtyServer() override { stop(); }

  Status start() {
    Status s = stop_.open();
    if (!s.is_ok()) return s;
    // Raw mode from the start, as a USB serial port has; the host sets it again anyway.
    s = open_pty_port("Prologix emulation on a pseudo-terminal", std::nullopt, &master_, &path_);
    if (!s.is_ok()) return s;
    thread_ = std::thread([this] { sessions(); });
    return Status::ok();
  }

  std::string describe() const override { return "prologix-pty " + path_; }

  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    stop_.raise();
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  bool peer_absent() const { return pty_peer_absent(master_); }

  // Waits, unless stopped, until a program has the terminal open again; throws away what
  // arrives meanwhile.
  bool await_peer(bool until_closed_first) {
    std::uint8_t scratch[4096];
    bool closed = !until_closed_first;
    for (;;) {
      if (stop_.raised()) return false;
      while (::read(master_, scratch, sizeof scratch) > 0) {
      }
      const bool absent = peer_absent();
      closed = closed || absent;
      if (closed && !absent) return true;
      pollfd pfd{stop_.fd(), POLLIN, 0};
      ::poll(&pfd, 1, 20);
    }
  }

  void sessions() {
    for (;;) {
      PrologixAdapter adapter(bus_.get(), version_, talker_);
      const auto end = adapter.serve(master_, stop_.fd());
      if (end == PrologixAdapter::End::kStopped) return;
      // A terminal cannot be dropped as a socket is: after the drop fault the adapter falls
      // silent until the program closes the terminal.
      if (!await_peer(end == PrologixAdapter::End::kDropped)) return;
    }
  }

  const std::shared_ptr<ScopeBus> bus_;
  const Talker talker_;
  const std::string version_;
  StopSignal stop_;
  int master_ = -1;
  std::string path_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace

Status start_prologix_tcp(const ServerConfig& config, int port,
                          std::unique_ptr<ScopeServer>* server) {
  auto s = std::make_unique<TcpServer>(config);
  Status st = s->start(config.bind_address, port);
  if (!st.is_ok()) return st;
  *server = std::move(s);
  return Status::ok();
}

Status start_prologix_pty(const ServerConfig& config, std::unique_ptr<ScopeServer>* server) {
  auto s = std::make_unique<PtyServer>(config);
  Status st = s->start();
  if (!st.is_ok()) return st;
  *server = std::move(s);
  return Status::ok();
}

}  // namespace harkopix::servers
