// The serial back end: the scope's own RS-232 port, for a bench without any GPIB adapter, seen
// as a Bus that reaches one instrument whatever the address.
//
//   serial:/dev/ttyUSB0[?baud=9600&flow=none|xonxoff|rtscts&eol=lf|crlf|cr]    raw 8N1
//
// The port takes the same commands as GPIB. A message to the scope is sent with the line end
// eol= names. RS-232 has no EOI, so the end of a message from the scope is told by what it
// holds:
//  - A reply of text ends at its first CR or LF, whichever line end the scope is set to; the
//    line-end bytes after it are the port's framing and are dropped before the next message.
//  - A message that begins with a TIFF signature ("II*\0", "MM\0*") is binary: CR and LF are
//    data there. It ends where its own header says (the read-to-file operation learns the size
//    from the header and tells it, Driver::rd_expecting); the line-end bytes the scope sends
//    after a hardcopy ("\r\r\n\r\n" was seen) are dropped within a short quiet wait, and a byte
//    of anything else is kept as the start of the next message (a queued hardcopy). Without a
//    size told, a binary read ends when its buffer is full or nothing more comes.
// The device time-out bounds silence: each byte that comes starts it again, so a hardcopy that
// takes 200 s at 9600 bit/s is read whole while one that stops is given up the time-out after
// its last byte. Nothing on the line tells whether a scope listens (data and ground only): a
// write always goes out, and a scope that is off or set to another rate shows as silence. A
// query ("ID?": its last header ends with '?') is answered at once by a scope that is there,
// so a read for its reply that sees no byte at all within kQueryAnswer tells that nothing
// answered (kNoListener), rather than waiting out the device time-out.
// A device clear cannot be sent either: the clears drop what the scope is still sending until
// the line is quiet; interface clear does nothing.
//
// Listening (listen_only, receive) needs nothing of the line: what the scope sends on its own
// (its front-panel hardcopies) is passed on as it comes, line ends and all, with no end ever
// marked, since RS-232 has none; the caller finds each hardcopy's extent in its header.
//
// Every wait here has a deadline and gives way to a request to stop, sends included.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/seconds_text.h"
#include "base/stop_request.h"
#include "gpib/backend_settings.h"
#include "gpib/bus_driver.h"
#include "gpib/driver_factory.h"
#include "gpib/stream_channel.h"

namespace harkopix::gpib {
namespace {

using Clock = StreamChannel::Clock;
using std::chrono::milliseconds;

// How long the line stays quiet before a clear counts what the scope was sending as over.
constexpr milliseconds kClearQuiet{300};
// How long the line-end bytes after a hardcopy are waited for, from the last byte that came.
constexpr milliseconds kTrailerQuiet{200};
// The longest the line-end bytes after a hardcopy are read, however they keep coming.
constexpr milliseconds kTrailerLimit{2000};
// How long the reply to a query may take to begin: a scope answers at once, even at 1200 bit/s.
constexpr std::chrono::seconds kQueryAnswer{5};
// A binary message comes slowly: what came is handed over after this long, so that the file
// and the progress shown keep up with the line.
constexpr milliseconds kHandOverWait{200};
constexpr std::size_t kRxSize = std::size_t{64} * 1024;

bool is_line_end(std::uint8_t b) { return b == '\r' || b == '\n'; }

bool is_tiff_signature(const std::array<std::uint8_t, 4>& head) {
  static constexpr std::array<std::uint8_t, 4> kIntel{'I', 'I', 42, 0};
  static constexpr std::array<std::uint8_t, 4> kMotorola{'M', 'M', 0, 42};
  return head == kIntel || head == kMotorola;
}

class SerialBus : public Bus {
 public:
  explicit SerialBus(SerialSettings settings) : settings_(std::move(settings)), rx_(kRxSize) {}

  Status open() override {
    channel_.set_peer_name("the scope");
    rx_begin_ = rx_end_ = 0;
    message_open_ = false;
    return channel_.open_serial(settings_.path, settings_.baud, settings_.label, settings_.flow);
  }

  Status interface_clear() override { return Status::ok(); }

  Status device_clear(int /*pad*/, Timeout timeout) override {
    Status s = drain(deadline_after(timeout));
    return s.is_ok() ? s : s.within("clearing the scope");
  }

  Status write(int /*pad*/, std::span<const std::uint8_t> data, Timeout timeout) override {
    const auto deadline = deadline_after(timeout);
    // Stale bytes of an earlier reply must not prefix the answer to this message.
    rx_begin_ = rx_end_ = 0;
    message_open_ = false;
    Status s = channel_.discard_input(deadline);
    // The message's own line end, if it has one, gives way to the scope's.
    std::string message(data.begin(), data.end());
    while (!message.empty() && is_line_end(static_cast<std::uint8_t>(message.back())))
      message.pop_back();
    query_sent_.reset();
    if (!message.empty() && message.back() == '?') query_sent_ = Clock::now();
    message += line_end_bytes(settings_.eol);
    if (s.is_ok()) s = channel_.send(message, deadline);
    return s.is_ok() ? s : s.within("writing to the scope");
  }

  Status read(int /*pad*/, std::span<std::uint8_t> buffer, Timeout timeout, std::size_t* count,
              bool* end) override {
    return receive(buffer, std::nullopt, timeout, count, end);
  }

  Status read_expecting(int /*pad*/, std::span<std::uint8_t> buffer, std::uint64_t bytes_left,
                        Timeout timeout, std::size_t* count, bool* end) override {
    return receive(buffer, bytes_left, timeout, count, end);
  }

  Reach reach() const override { return Reach::kOneInstrument; }

  Status listen_only() override {
    listening_ = true;
    return Status::ok();
  }

  Status receive(std::span<std::uint8_t> buffer, milliseconds wait,
                 std::optional<std::uint64_t> bytes_left, std::size_t* count, bool* end) override {
    *count = 0;
    *end = false;
    const char* what = "listening to the scope";
    if (!listening_) return Status::internal(what, "the port was not put into listening");
    // A message of the operations read in part is over: from here on the line is a stream.
    message_open_ = false;
    const auto deadline = Clock::now() + wait;
    const auto limit = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), bytes_left.value_or(buffer.size())));
    for (;;) {
      const std::size_t n = std::min(rx_end_ - rx_begin_, limit);
      std::memcpy(buffer.data(), &rx_[rx_begin_], n);
      rx_begin_ += n;
      *count = n;
      if (n > 0 || limit == 0) return Status::ok();
      if (stop_requested()) return stop_status(what);
      if (Clock::now() >= deadline) return Status::ok();
      std::size_t got = 0;
      Status s = wait_and_fill(deadline, &got);
      if (!s.is_ok()) return s.within(what);
    }
  }

 private:
  Status receive(std::span<std::uint8_t> buffer, std::optional<std::uint64_t> bytes_left,
                 Timeout timeout, std::size_t* count, bool* end) {
    *count = 0;
    *end = false;
    const char* what = "reading from the scope";
    const auto called = Clock::now();
    if (!message_open_) {
      message_open_ = true;
      message_bytes_ = 0;
      binary_ = false;
      expected_.reset();
    }
    if (bytes_left) expected_ = message_bytes_ + *bytes_left;
    // Silence for the time-out ends the wait; each byte that comes starts it again.
    auto silence_ends = deadline_after(timeout);
    if (query_sent_ && message_bytes_ == 0)
      silence_ends = std::min(silence_ends, *query_sent_ + kQueryAnswer);
    for (;;) {
      if (take(buffer, count)) {
        *end = true;
        message_open_ = false;
        if (binary_) return drop_trailer();
        return Status::ok();
      }
      if (*count == buffer.size()) return Status::ok();
      if (stop_requested()) return *count > 0 ? Status::ok() : stop_status(what);
      const auto now = Clock::now();
      if (binary_ && *count > 0 && now - called >= kHandOverWait) return Status::ok();
      if (now >= silence_ends) {
        // Bytes that came are handed over; the caller's next read has a time-out of its own.
        if (*count > 0) return Status::ok();
        if (query_sent_)
          return Status::no_listener(
              what, "nothing answered the query within " + seconds_text(kQueryAnswer) +
                        ": the scope is off or not connected, or its RS-232 port is set to "
                        "another rate (" +
                        std::to_string(settings_.baud) + " bit/s here), flow control or line end");
        return silent(timeout, what);
      }
      auto until = silence_ends;
      if (binary_ && *count > 0) until = std::min(until, called + kHandOverWait);
      std::size_t got = 0;
      Status s = wait_and_fill(until, &got);
      if (!s.is_ok()) return s.within(what);
      if (got > 0) {
        query_sent_.reset();  // the line is alive: the time-out rules from here
        silence_ends = deadline_after(timeout);
      }
    }
  }

  // Moves received bytes of the open message into `out` after *count; true when the message
  // ended with them. Line-end bytes before a message are framing and are dropped.
  bool take(std::span<std::uint8_t> out, std::size_t* count) {
    while (rx_begin_ < rx_end_) {
      if (expected_ && message_bytes_ >= *expected_) return true;
      if (*count == out.size()) return false;
      const std::uint8_t b = rx_[rx_begin_];
      if (is_line_end(b) && !binary_) {
        ++rx_begin_;
        if (message_bytes_ > 0) return true;  // the end of a reply of text
        continue;
      }
      std::size_t n = std::min(rx_end_ - rx_begin_, out.size() - *count);
      if (!binary_ && message_bytes_ < head_.size()) {
        n = 1;  // one at a time until the first four tell whether the message is binary
        head_[static_cast<std::size_t>(message_bytes_)] = b;
        if (message_bytes_ + 1 == head_.size()) binary_ = is_tiff_signature(head_);
      } else if (!binary_) {
        // Text up to its line end.
        const auto* line_end = std::find_if(&rx_[rx_begin_], &rx_[rx_begin_] + n, is_line_end);
        n = static_cast<std::size_t>(line_end - &rx_[rx_begin_]);
      }
      if (expected_)
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *expected_ - message_bytes_));
      std::memcpy(out.data() + *count, &rx_[rx_begin_], n);
      rx_begin_ += n;
      *count += n;
      message_bytes_ += n;
    }
    return expected_ && message_bytes_ >= *expected_;
  }

  // Drops the line-end bytes that follow a hardcopy, until the line is quiet or a byte of
  // anything else comes (kept for the next message).
  Status drop_trailer() {
    const auto limit = Clock::now() + kTrailerLimit;
    auto quiet_at = Clock::now() + kTrailerQuiet;
    for (;;) {
      while (rx_begin_ < rx_end_ && is_line_end(rx_[rx_begin_])) ++rx_begin_;
      if (rx_begin_ < rx_end_) return Status::ok();
      const auto now = Clock::now();
      if (now >= quiet_at || now >= limit || stop_requested()) return Status::ok();
      std::size_t got = 0;
      Status s = wait_and_fill(std::min(quiet_at, limit), &got);
      // The hardcopy is whole: a line that fails after it is the next operation's to tell.
      if (!s.is_ok()) return Status::ok();
      if (got > 0) quiet_at = Clock::now() + kTrailerQuiet;
    }
  }

  // Waits for input until `until`, then appends what is there to rx_ (*got bytes).
  Status wait_and_fill(Clock::time_point until, std::size_t* got) {
    *got = 0;
    if (rx_begin_ == rx_end_) rx_begin_ = rx_end_ = 0;
    if (rx_end_ == rx_.size()) {
      // Make room: what was taken goes.
      std::copy(rx_.begin() + static_cast<std::ptrdiff_t>(rx_begin_),
                rx_.begin() + static_cast<std::ptrdiff_t>(rx_end_), rx_.begin());
      rx_end_ -= rx_begin_;
      rx_begin_ = 0;
      if (rx_end_ == rx_.size()) return Status::ok();
    }
    bool ready = false;
    Status s = channel_.wait_readable(until, &ready);
    if (s.is_ok() && ready) s = channel_.receive(std::span(rx_).subspan(rx_end_), got);
    rx_end_ += *got;
    return s;
  }

  // Drops what the scope is still sending, until the line is quiet for kClearQuiet.
  Status drain(Clock::time_point deadline) {
    rx_begin_ = rx_end_ = 0;
    message_open_ = false;
    auto quiet_at = Clock::now() + kClearQuiet;
    for (;;) {
      if (stop_requested()) return stop_status(settings_.label);
      const auto now = Clock::now();
      if (now >= quiet_at) return Status::ok();
      if (now >= deadline)
        return Status::timeout(settings_.label,
                               "the scope is still sending (a hardcopy left running?); wait for "
                               "it to end, or press the scope's front-panel CLEAR");
      std::size_t got = 0;
      Status s = wait_and_fill(std::min(quiet_at, deadline), &got);
      if (!s.is_ok()) return s;
      rx_begin_ = rx_end_ = 0;
      if (got > 0) quiet_at = Clock::now() + kClearQuiet;
    }
  }

  // Nothing came within the time-out.
  Status silent(Timeout timeout, const char* what) const {
    if (expected_ && message_bytes_ > 0 && message_bytes_ < *expected_)
      return Status::timeout(what, "cut short at " + std::to_string(message_bytes_) + " of the " +
                                       std::to_string(*expected_) +
                                       " bytes expected: nothing more came from the scope within " +
                                       seconds_text(timeout));
    if (message_bytes_ > 0)
      return Status::timeout(what,
                             "the scope stopped sending part-way and did not end its "
                             "message within " +
                                 seconds_text(timeout));
    return Status::timeout(what, "nothing came from the scope within " + seconds_text(timeout) +
                                     "; check the cable and that the scope's RS-232 port is set "
                                     "to " +
                                     std::to_string(settings_.baud) +
                                     " bit/s with the same flow control and line end");
  }

  SerialSettings settings_;
  StreamChannel channel_;
  std::vector<std::uint8_t> rx_;  // bytes received, rx_begin_ to rx_end_ not yet taken
  std::size_t rx_begin_ = 0;
  std::size_t rx_end_ = 0;
  bool message_open_ = false;  // a message was read in part: the next read goes on with it
  std::uint64_t message_bytes_ = 0;
  std::array<std::uint8_t, 4> head_{};           // the first bytes of the open message
  bool binary_ = false;                          // it began with a TIFF signature
  std::optional<std::uint64_t> expected_;        // the size it should have, once told
  std::optional<Clock::time_point> query_sent_;  // when a query went out that nothing answered yet
  bool listening_ = false;  // listen_only(): receive() takes the line as it comes
};

}  // namespace

Status make_serial_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver) {
  SerialSettings settings;
  Status s = parse_serial_settings(uri, &settings);
  if (!s.is_ok()) return s;
  *driver = std::make_unique<BusDriver>(std::make_unique<SerialBus>(std::move(settings)));
  return Status::ok();
}

}  // namespace harkopix::gpib
