#include "gpib/stream_channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/posix_error.h"
#include "base/stop_request.h"
#include "base/write_all.h"

namespace harkopix::gpib {
namespace {

bool baud_constant(int baud, speed_t* out) {
  static constexpr struct {
    int baud;
    speed_t speed;
  } kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                 {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                 {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& s : kSpeeds) {
    if (s.baud == baud) {
      *out = s.speed;
      return true;
    }
  }
  return false;
}

int poll_ms(StreamChannel::Clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - StreamChannel::Clock::now());
  // Short slices, so that a request to end the program is seen soon.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100));
}

Status unknown_host(const std::string& label, int gai) {
  return Status::unavailable(label, "unknown host (" + std::string(gai_strerror(gai)) + ")");
}

// The addresses of host:service. A numeric address is taken at once; a name goes to the
// resolver without blocking, so that a slow or absent name server gives way to the deadline
// and to a request to stop.
Status look_up(const std::string& label, const std::string& host, const std::string& service,
               StreamChannel::Clock::time_point deadline, addrinfo** found) {
  *found = nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  const int numeric = ::getaddrinfo(host.c_str(), service.c_str(), &hints, found);
  if (numeric == 0) return Status::ok();
  if (numeric != EAI_NONAME) return unknown_host(label, numeric);

  // The request lives on the heap: one that cannot be cancelled any more is finished by the
  // resolver's thread after we have gone, and is left to it.
  struct Request {
    std::string host, service;
    addrinfo hints{};
    gaicb cb{};
  };
  auto* r = new Request{host, service};
  r->hints.ai_family = AF_UNSPEC;
  r->hints.ai_socktype = SOCK_STREAM;
  r->cb.ar_name = r->host.c_str();
  r->cb.ar_service = r->service.c_str();
  r->cb.ar_request = &r->hints;
  gaicb* list[] = {&r->cb};
  const int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (started != 0) {
    delete r;
    return unknown_host(label, started);
  }
  for (;;) {
    const int state = ::gai_error(&r->cb);
    if (state != EAI_INPROGRESS) {
      *found = r->cb.ar_result;
      delete r;
      return state == 0 ? Status::ok() : unknown_host(label, state);
    }
    const bool stop = stop_requested();
    if (stop || StreamChannel::Clock::now() >= deadline) {
      const int cancel = ::gai_cancel(&r->cb);
      if (cancel == EAI_ALLDONE && r->cb.ar_result) ::freeaddrinfo(r->cb.ar_result);
      if (cancel != EAI_NOTCANCELED) delete r;
      if (stop) return stop_status(label);
      return Status::timeout(label,
                             "the host name could not be looked up in time; check the name "
                             "and the name server, or give the adapter's IP address");
    }
    const timespec slice{0, 100 * 1000 * 1000};
    ::gai_suspend(list, 1, &slice);
  }
}

}  // namespace

StreamChannel::~StreamChannel() { close(); }

void StreamChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status StreamChannel::open_serial(const std::string& path, int baud, std::string label) {
  close();
  label_ = std::move(label);
  serial_ = true;
  speed_t speed;
  if (!baud_constant(baud, &speed))
    return Status::invalid(label_, "baud rate " + std::to_string(baud) + " is not supported");
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return posix_peer_error(label_, errno);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    const int err = errno;
    ::close(fd);
    return Status::unavailable(label_, err == ENOTTY ? "not a serial device" : posix_words(err));
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN 1 makes an empty non-blocking read fail with EAGAIN, so that a read of 0 bytes can
  // only mean a hang-up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int err = errno;
    ::close(fd);
    return posix_peer_error(label_, err);
  }
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  return Status::ok();
}

Status StreamChannel::open_tcp(const std::string& host, int port, Clock::duration connect_timeout,
                               std::string label) {
  close();
  label_ = std::move(label);
  serial_ = false;
  addrinfo* found = nullptr;
  Status s = look_up(label_, host, std::to_string(port), Clock::now() + connect_timeout, &found);
  if (!s.is_ok()) return s;
  int last_error = ECONNREFUSED;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      const auto deadline = Clock::now() + connect_timeout;
      pollfd pfd{fd, POLLOUT, 0};
      int n = 0;
      do {
        if (stop_requested()) {
          ::close(fd);
          ::freeaddrinfo(found);
          return stop_status(label_);
        }
        n = ::poll(&pfd, 1, poll_ms(deadline));
      } while ((n == 0 && Clock::now() < deadline) || (n < 0 && errno == EINTR));
      if (n <= 0) {
        errno = ETIMEDOUT;
      } else {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err;
        rc = err == 0 ? 0 : -1;
      }
    }
    if (rc == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      ::freeaddrinfo(found);
      return Status::ok();
    }
    last_error = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return posix_peer_error(label_, last_error);
}

Status StreamChannel::closed_by_peer() const {
  return Status::aborted(label_, serial_ ? "the adapter went away (device closed or unplugged)"
                                         : "the adapter closed the connection");
}

// What a user reads when the adapter stops taking what we send: it is hung or its GPIB side
// does not hand the data on.
Status StreamChannel::stalled_send() const {
  return Status::timeout(label_,
                         "the adapter stopped taking what is sent to it; check the instrument "
                         "and the adapter, then power the adapter off and on");
}

Status StreamChannel::send(std::string_view bytes, Clock::time_point deadline) {
  if (fd_ < 0) return Status::internal(label_, "not open");
  if (!serial_) return send_socket(bytes, deadline);
  Status s = write_all(fd_, bytes, label_, deadline);
  if (s.is_ok()) return s;
  if (stop_requested()) return stop_status(label_);
  if (s.code() == Status::Code::kTimeout) return stalled_send();
  if (s.code() == Status::Code::kAborted || s.code() == Status::Code::kIoError)
    return closed_by_peer();
  return s;
}

// A socket takes MSG_NOSIGNAL, so that a peer gone away is an error here rather than a
// SIGPIPE for the whole program; that is the one reason this does not use write_all.
Status StreamChannel::send_socket(std::string_view bytes, Clock::time_point deadline) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (stop_requested()) return stop_status(label_);
        if (Clock::now() >= deadline) return stalled_send();
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, poll_ms(deadline));
        continue;
      }
      if (errno == EPIPE || errno == ECONNRESET) return closed_by_peer();
      return Status::io_error(label_, posix_words(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return Status::ok();
}

Status StreamChannel::wait_readable(Clock::time_point deadline, bool* ready) {
  *ready = false;
  if (fd_ < 0) return Status::internal(label_, "not open");
  for (;;) {
    if (stop_requested()) return stop_status(label_);
    pollfd pfd{fd_, POLLIN, 0};
    const int n = ::poll(&pfd, 1, poll_ms(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::io_error(label_, posix_words(errno));
    }
    if (n > 0) {
      // A hang-up with data still there is read first; receive() reports the end.
      *ready = (pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (*ready) return Status::ok();
      if (pfd.revents & POLLNVAL) return Status::internal(label_, "descriptor not open");
    }
    if (Clock::now() >= deadline) return Status::ok();
  }
}

Status StreamChannel::receive(std::span<std::uint8_t> buffer, std::size_t* count) {
  *count = 0;
  if (fd_ < 0) return Status::internal(label_, "not open");
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      *count = static_cast<std::size_t>(n);
      return Status::ok();
    }
    if (n == 0) {
      // 0 bytes is a hang-up: a TCP close, a serial device gone (VMIN is 1, see open_serial).
      return closed_by_peer();
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::ok();
    if (errno == EIO || errno == ECONNRESET || errno == ENODEV || errno == ENXIO || errno == EPIPE)
      return closed_by_peer();
    return Status::io_error(label_, posix_words(errno));
  }
}

Status StreamChannel::discard_input(Clock::time_point deadline) {
  if (fd_ < 0) return Status::internal(label_, "not open");
  if (serial_) ::tcflush(fd_, TCIFLUSH);
  std::uint8_t scratch[4096];
  for (;;) {
    std::size_t n = 0;
    Status s = receive(scratch, &n);
    if (!s.is_ok()) return s;
    if (n == 0) return Status::ok();
    // A peer that never stops sending would keep this loop going for ever.
    if (stop_requested()) return stop_status(label_);
    if (Clock::now() >= deadline)
      return Status::timeout(label_, "the adapter does not stop sending; power it off and on");
  }
}

}  // namespace harkopix::gpib
