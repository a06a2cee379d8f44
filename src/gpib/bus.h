// Bus: a controller that the program drives itself (the simulated scope, a Prologix adapter, a
// VXI-11 gateway), seen as a bus of addressed devices. BusDriver turns it into a Driver with
// NI-488 descriptors, so a back end of this kind only says how to reach the bus.
// Used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/status.h"
#include "gpib/driver.h"

namespace harkopix::gpib {

// The longest a bus operation may wait for the instrument; max() means no limit.
using Timeout = std::chrono::microseconds;

// Where a wait of `timeout` that starts now ends on the steady clock; max() for no limit.
inline std::chrono::steady_clock::time_point deadline_after(Timeout timeout) {
  using Clock = std::chrono::steady_clock;
  if (timeout == Timeout::max()) return Clock::time_point::max();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
}

class Bus {
 public:
  virtual ~Bus() = default;

  // Reaches the controller. A failure says what could not be reached and why, in plain words
  // ("prologix:/dev/ttyUSB0: no such device"); it is shown below the no-driver message.
  virtual Status open() = 0;
  virtual Status interface_clear() = 0;
  // Selected device clear of the device at `pad`.
  virtual Status device_clear(int pad, Timeout timeout) = 0;
  // One message to the device at `pad`, EOI with the last byte. kNoListener when nothing on
  // the bus took it, kTimeout when the device did not accept it in time.
  virtual Status write(int pad, std::span<const std::uint8_t> data, Timeout timeout) = 0;
  // Up to buffer.size() bytes from the device at `pad`. Sets *count to the bytes received (also
  // on failure) and *end when the last of them carried EOI. Returns kTimeout when no end of
  // message came in time; the bytes before it are still counted.
  virtual Status read(int pad, std::span<std::uint8_t> buffer, Timeout timeout, std::size_t* count,
                      bool* end) = 0;
  // read() when the caller expects the message to end after `bytes_left` more bytes (see
  // Driver::rd_expecting). A bus that tells an end only by waiting may end at once there; the
  // default reads as read() does.
  virtual Status read_expecting(int pad, std::span<std::uint8_t> buffer, std::uint64_t bytes_left,
                                Timeout timeout, std::size_t* count, bool* end) {
    (void)bytes_left;
    return read(pad, buffer, timeout, count, end);
  }

  // The lock of the device at `pad` (Driver::lock): *in_use set when another client still
  // held it after `wait`. A bus without locks takes none.
  virtual Status lock(int pad, std::chrono::milliseconds wait, bool* in_use) {
    (void)pad;
    (void)wait;
    *in_use = false;
    return Status::ok();
  }
  virtual Status unlock(int pad) {
    (void)pad;
    return Status::ok();
  }
  // Listen-only mode and what comes in it (Driver::listen_only, Driver::receive): *count bytes
  // received, *end when the adapter marked the end of a message right after them. The default
  // bus cannot listen so.
  virtual Status listen_only() { return cannot_listen("this interface"); }
  virtual Status receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                         std::optional<std::uint64_t> bytes_left, std::size_t* count, bool* end) {
    (void)buffer;
    (void)wait;
    (void)bytes_left;
    *count = 0;
    *end = false;
    return cannot_listen("this interface");
  }

  virtual std::size_t preferred_block_size() const { return std::size_t{64} * 1024; }
  virtual bool reads_end_with_the_message() const { return false; }  // Driver's
  // A bus of addressed devices, or one instrument that answers at every address (Driver::reach).
  virtual Reach reach() const { return Reach::kBus; }
  // Driver::set_trace, passed on by BusDriver.
  virtual void set_trace(BusTrace* /*trace*/) {}
};

}  // namespace harkopix::gpib
