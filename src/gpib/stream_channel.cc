/*
 * Runs one non-blocking descriptor, a serial line or a TCP connection, and turns its errno values
 * into Status messages under the caller's label. Opening first closes what was open; while fd_ is
 * -1, sending, waiting and receiving return an internal error. A reader waits with wait_readable()
 * and then takes the bytes with receive(), which does not wait itself. The serial_ flag, set at
 * opening, picks the sending path, the flush and the wording of a hang-up.
 */
#include "gpib/stream_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "base/posix_error.h"
#include "base/stop_request.h"
#include "base/tcp_connect.h"
#include "base/write_all.h"
#include "gpib/serial_access.h"
#include "protocol/prologix_protocol.h"

namespace harkopix::gpib {
namespace {

bool baud_constant(int baud, speed_t* out) {
  static constexpr struct {
    int baud;
    speed_t speed;
  } kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                 {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                 {230400, B230400}, {460800, B460800}, {921600, B921600}};
  // Checked at compile time, so a rate added to one list alone stops the build. The sizes are
  // compared first because the loop uses one index for both lists.
  static_assert(
      [] {
        if (std::size(kSpeeds) != std::size(prologix::kBaudRates)) return false;
        for (std::size_t i = 0; i < std::size(kSpeeds); ++i)
          if (kSpeeds[i].baud != prologix::kBaudRates[i]) return false;
        return true;
      }(),
      "every baud rate a URI takes has its termios speed, in the same order");
  for (const auto& s : kSpeeds) {
    if (s.baud == baud) {
      *out = s.speed;
      return true;
    }
  }
  return false;
}

// Gives poll() a time-out of 0 to 100 ms: 250 ms left gives 100, and a deadline already past gives
// 0, since poll() takes a negative number as no limit. Rounding up turns 0.3 ms into 1; a 0 there
// would make the callers spin until the deadline.
int poll_ms(StreamChannel::Clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - StreamChannel::Clock::now());
  // Short slices, so that a request to end the program is seen soon.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100));
}

}  // namespace

StreamChannel::~StreamChannel() { close(); }

// The -1 makes a second call do nothing, so the destructor can follow an explicit close() without
// closing a number the system has since given to another file.
void StreamChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The descriptor stays in a local until every setting is accepted, so a failure after open() has
// to close it here, and the channel stays closed.
Status StreamChannel::open_serial(const std::string& path, int baud, std::string label,
                                  SerialFlow flow) {
  close();
  label_ = std::move(label);
  serial_ = true;
  speed_t speed;
  if (!baud_constant(baud, &speed))
    return Status::invalid(label_, "baud rate " + std::to_string(baud) + " is not supported");
  // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK also keeps open()
  // from waiting for a carrier, which CLOCAL cannot prevent yet.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return serial_open_error(label_, path, err, owning_group(path));
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    // close() may overwrite errno, so the cause is saved before it.
    const int err = errno;
    ::close(fd);
    return Status::unavailable(label_, err == ENOTTY ? "not a serial device" : posix_words(err));
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw() leaves the stop bits, CRTSCTS and IXOFF as the device's last user set them, so
  // they are cleared before the chosen flow control goes in.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // IXOFF alone lets the driver hold the peer back when its input queue fills; with IXON off, an
  // XOFF byte from the peer arrives as data and does not stop our output.
  if (flow == SerialFlow::kXonXoff) tio.c_iflag |= IXOFF;
  if (flow == SerialFlow::kRtsCts) tio.c_cflag |= CRTSCTS;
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
  const auto budget = std::chrono::ceil<std::chrono::milliseconds>(connect_timeout);
  return tcp_connect(label_, host, port, {budget, budget}, TcpMode::kNonBlocking, &fd_);
}

Status StreamChannel::closed_by_peer() const {
  return Status::aborted(label_, peer_ + (serial_ ? " went away (device closed or unplugged)"
                                                  : " closed the connection"));
}

// What a user reads when the adapter stops taking what we send: it is hung or its GPIB side
// does not hand the data on.
Status StreamChannel::stalled_send() const {
  if (peer_ != "the adapter")
    return Status::timeout(label_, peer_ +
                                       " stopped taking what is sent to it; check the cable and "
                                       "the flow control set on both sides");
  return Status::timeout(label_,
                         "the adapter stopped taking what is sent to it; check the instrument "
                         "and the adapter, then power the adapter off and on");
}

Status StreamChannel::send(std::string_view bytes, Clock::time_point deadline) {
  if (fd_ < 0) return Status::internal(label_, "not open");
  if (!serial_) return send_socket(bytes, deadline);
  Status s = write_all(fd_, bytes, label_, deadline);
  if (s.is_ok()) return s;
  // Looked at before the status code, so that a write broken off by a stop is not told as a stall
  // or a lost peer.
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
        // Stop and deadline are looked at only when the socket is full; bytes it takes at once
        // still go out after the deadline.
        if (stop_requested()) return stop_status(label_);
        if (Clock::now() >= deadline) return stalled_send();
        // The result of poll() is not needed: whatever it says, the next send() meets the room or
        // the error.
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, poll_ms(deadline));
        continue;
      }
      if (errno == EPIPE || errno == ECONNRESET) return closed_by_peer();
      return Status::io_error(label_, posix_words(errno));
    }
    // send() may take a part only: 3000 of 5000 bytes taken leave 2000 for the next round.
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
    // Looked at after the poll, so a deadline already past still finds input that is there.
    // Running out of time is ok with *ready false, not an error.
    if (Clock::now() >= deadline) return Status::ok();
  }
}

// The buffer must not be empty: a read of 0 bytes can return 0 as well, which counts as a hang-up
// below.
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
  // The flush empties the terminal's input queue in one step; the loop then takes what arrives
  // after it, and does all the work for a socket.
  if (serial_) ::tcflush(fd_, TCIFLUSH);
  std::uint8_t scratch[4096];
  for (;;) {
    std::size_t n = 0;
    Status s = receive(scratch, &n);
    if (!s.is_ok()) return s;
    if (n == 0) return Status::ok();
    // A peer that never stops sending would keep this loop going for ever.
    if (stop_requested()) return stop_status(label_);
    // Reached only after a read that brought bytes, so an empty input is a success even when the
    // deadline has passed.
    if (Clock::now() >= deadline)
      return Status::timeout(label_, peer_ + " does not stop sending; power it off and on");
  }
}

}  // namespace harkopix::gpib
