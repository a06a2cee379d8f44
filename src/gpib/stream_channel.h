// StreamChannel: a byte stream to a controller or an instrument, either a serial device in raw
// mode (8N1, no flow control unless asked for) or a TCP connection, held as one non-blocking
// descriptor. Opening failures are told in plain words under the caller's label
// ("prologix://host:1234: connection refused", "prologix:/dev/ttyUSB0: no such device"). Every wait
// has a deadline, uses poll() in short slices, goes on through EINTR and gives up within a slice of
// a request to stop (stop_request.h). Owns its descriptor; used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gpib/serial_line.h"

namespace harkopix::gpib {

class StreamChannel {
 public:
  using Clock = std::chrono::steady_clock;

  StreamChannel() = default;
  ~StreamChannel();
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // `label` names the channel in every message (the interface URI).
  Status open_serial(const std::string& path, int baud, std::string label,
                     SerialFlow flow = SerialFlow::kNone);
  // Through base/tcp_connect.h: `connect_timeout` for the host lookup and for each address.
  Status open_tcp(const std::string& host, int port, Clock::duration connect_timeout,
                  std::string label);
  void close();
  const std::string& label() const { return label_; }
  // What the messages call the far end: "the adapter" unless told ("the scope").
  void set_peer_name(std::string name) { peer_ = std::move(name); }

  // Sends every byte. kTimeout when the peer stops taking them (a serial adapter that does not
  // read, a full socket) until `deadline`; part of the bytes may have gone then.
  Status send(std::string_view bytes, Clock::time_point deadline);
  // Waits until input is there (*ready true) or the deadline passes (*ready false). Fails when
  // the peer went away or the program is told to end.
  Status wait_readable(Clock::time_point deadline, bool* ready);
  // Takes what input is there now, at most buffer.size() bytes; *count 0 when none. Fails when
  // the peer closed the connection or the device went away.
  Status receive(std::span<std::uint8_t> buffer, std::size_t* count);
  // Throws away any input already there; kTimeout when more keeps coming until `deadline`.
  Status discard_input(Clock::time_point deadline);

 private:
  Status closed_by_peer() const;
  Status stalled_send() const;
  Status send_socket(std::string_view bytes, Clock::time_point deadline);

  int fd_ = -1;
  bool serial_ = false;
  std::string label_;
  std::string peer_ = "the adapter";
};

}  // namespace harkopix::gpib
