// StreamChannel: a byte stream to a controller, either a serial device in raw mode (8N1, no
// flow control) or a TCP connection, held as one non-blocking descriptor. Opening failures
// are told in plain words under the caller's label ("prologix://host:1234: connection
// refused", "prologix:/dev/ttyUSB0: no such device"). Waits use poll(), go on through EINTR
// and give up when the program is told to end. Owns its descriptor; used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"

namespace harkopix::gpib {

class StreamChannel {
 public:
  using Clock = std::chrono::steady_clock;

  StreamChannel() = default;
  ~StreamChannel();
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // `label` names the channel in every message (the interface URI).
  Status open_serial(const std::string& path, int baud, std::string label);
  Status open_tcp(const std::string& host, int port, Clock::duration connect_timeout,
                  std::string label);
  void close();
  const std::string& label() const { return label_; }

  // Sends every byte (through write_all).
  Status send(std::string_view bytes);
  // Waits until input is there (*ready true) or the deadline passes (*ready false). Fails when
  // the peer went away or the program is told to end.
  Status wait_readable(Clock::time_point deadline, bool* ready);
  // Takes what input is there now, at most buffer.size() bytes; *count 0 when none. Fails when
  // the peer closed the connection or the device went away.
  Status receive(std::span<std::uint8_t> buffer, std::size_t* count);
  // Throws away any input already there.
  Status discard_input();

 private:
  Status closed_by_peer() const;
  Status send_socket(std::string_view bytes);

  int fd_ = -1;
  bool serial_ = false;
  std::string label_;
};

}  // namespace harkopix::gpib
