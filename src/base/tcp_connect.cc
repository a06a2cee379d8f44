/*
 * Looks up a host and tries its addresses one after another until one connects. tcp_connect()
 * hands each address to tcp_connect_to(), which starts the connect and leaves the waiting to
 * finish_connect(). The descriptor stays in a local variable until the connect and any change of
 * mode have succeeded, so a failure can close it without touching the caller's.
 */
#include "base/tcp_connect.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/posix_error.h"
#include "base/stop_request.h"

namespace harkopix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The steps in which a connect is awaited, each followed by a look at the stop requests: a
// stop is seen even when its signal went to another thread.
constexpr milliseconds kStep{100};

// Waits until the connect under way on `fd` is through.
Status finish_connect(const std::string& context, int fd, Clock::time_point deadline) {
  for (;;) {
    if (stop_requested()) return stop_status(context);
    // Rounded up, so that a remainder below one millisecond still polls for 1 ms instead of
    // counting as expired. With 250 ms left, the polls last 100, 100 and about 50 ms.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) return posix_peer_error(context, ETIMEDOUT);
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kStep).count()));
    if (n < 0 && errno != EINTR) return posix_peer_error(context);
    if (n > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      // POLLOUT only says that the connect has ended, well or badly; SO_ERROR tells which.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      return err == 0 ? Status::ok() : posix_peer_error(context, err);
    }
  }
}

}  // namespace

Status tcp_connect_to(const std::string& context, const HostAddress& address, int port,
                      milliseconds budget, TcpMode mode, int* out) {
  if (stop_requested()) return stop_status(context);
  const auto deadline = Clock::now() + budget;
  // A copy, so that setting the port leaves the caller's address unchanged.
  sockaddr_storage addr = address.address;
  const auto net_port = htons(static_cast<std::uint16_t>(port));
  if (addr.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&addr)->sin_port = net_port;
  else if (addr.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = net_port;
  else
    return posix_peer_error(context, EAFNOSUPPORT);
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return posix_peer_error(context);
  Status s = Status::ok();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), address.length) != 0)
    s = errno == EINPROGRESS ? finish_connect(context, fd, deadline) : posix_peer_error(context);
  // Blocking mode comes only after the connect, which would otherwise block past the deadline and
  // the stop requests.
  if (s.is_ok() && mode == TcpMode::kBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) s = posix_peer_error(context);
  }
  if (!s.is_ok()) {
    ::close(fd);
    return s;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = fd;
  return Status::ok();
}

Status tcp_connect(const std::string& context, const std::string& host, int port, TcpLimits limits,
                   TcpMode mode, int* fd, const Resolver& resolve) {
  std::vector<HostAddress> addresses;
  Status s = look_up_host(context, host, limits.lookup, &addresses, resolve);
  if (!s.is_ok()) return s;
  Status first;
  // Each address gets the whole connect limit: three silent ones at 5 s each take 15 s, on top of
  // the lookup.
  for (const HostAddress& a : addresses) {
    s = tcp_connect_to(context, a, port, limits.connect, mode, fd);
    if (s.is_ok()) return s;
    // A stop ends the series here, rather than counting as this address's failure and moving on to
    // the next.
    if (stop_requested()) return stop_status(context);
    if (first.is_ok()) first = s;
  }
  return first;
}

}  // namespace harkopix
