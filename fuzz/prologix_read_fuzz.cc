// Fuzz target for the prologix back end's reading (gpib/driver_prologix.cc above
// gpib/prologix_reply.h), driven through its Driver as the workflow drives it, over a scripted
// adapter in virtual time. This file defines StreamChannel itself (the same header, another
// body: no descriptor, a fake adapter behind it) and the steady clock the back end reads, so
// that silences of seconds cost nothing and every run is the same.
//
// The fake adapter splits what the back end sends into lines as a Prologix adapter does
// (protocol/prologix_protocol.h), answers ++ver with its version line and ++spoll with a
// status byte (or, as some firmware does, not at all), and on ++read eoi reads the scripted
// instrument: its messages, each a list of (pause, bytes), the last byte with EOI. The read
// ends at EOI, where it sends the eot byte 0xFE when ++eot_enable was set and the firmware
// takes it, or after read_tmo_ms without a byte (a pause longer than that: the rest of the
// message waits on the bus, handshaked, for the next ++read eoi), or when another line comes
// from the host. ++clr makes the instrument drop the message it was sending.
//
// What holds, for every script:
//  - every operation returns in time (virtual time): a read within its device time-out, a
//    write or clear within it and the serial poll's own limit, the opening within its waits;
//    and none waits in a busy loop (many waits in a row while no time passes);
//  - a read hands out at most its buffer, and only bytes the adapter sent, in their order;
//  - a message of the instrument without a byte 0xFE in it, read afresh (read on while no END
//    came) from an adapter that marks EOI, comes out whole and just so, with END: also with
//    pauses longer than the adapter's read time-out, and with its size told in advance as the
//    hardcopy's header tells it.
//
// Input: [config] [operation count n] [n operations] [the instrument's messages...].
//  config: bits 0-1 read_tmo_ms (100, 300, 500, 1000), bit 2 ++spoll answered, bit 3 the
//  firmware ignores ++eot_enable, bit 4 the connection ends once the script is played.
//  operation: bits 0-1 read a message, read it with its size told, write, device clear;
//  bits 5-7 n for a read buffer of 2^n bytes.
//  message: [segment count s] then s times [pause, 6 ms units] [length] [bytes]. A pause is
//  at most 1.53 s: with the quiet window a read may wait out first (at most 1.25 s), shorter
//  than the device time-out of 3 s.
// Needs the prologix back end's sources, listed in fuzz/CMakeLists.txt.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gpib/driver.h"
#include "gpib/driver_factory.h"
#include "gpib/interface_uri.h"
#include "gpib/ni488_codes.h"
#include "gpib/stream_channel.h"
#include "protocol/prologix_protocol.h"

// ---- The virtual clock -------------------------------------------------------------------
// The back end reads std::chrono::steady_clock; this definition of its now() takes the place of
// libstdc++'s in this program. While a run is on, the time is this one, moved on by the fake
// channel's waits only, and each run begins at the same time. libFuzzer times itself with the
// system clock.
namespace {
bool g_virtual = false;
std::chrono::nanoseconds g_now{std::chrono::hours(1)};
}  // namespace

namespace std::chrono {
inline namespace _V2 {
steady_clock::time_point steady_clock::now() noexcept {
  if (g_virtual) return time_point(duration_cast<duration>(g_now));
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return time_point(duration_cast<duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}
}  // namespace _V2
}  // namespace std::chrono

namespace {

namespace gpib = harkopix::gpib;
namespace pl = harkopix::prologix;
using harkopix::Status;
using Clock = gpib::StreamChannel::Clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::uint8_t kEot = 0xfe;
constexpr int kPad = 5;
// T3s, the device time-out set; every read ends within it.
constexpr auto kDeviceTimeout = std::chrono::seconds(3);
// A write or a clear may first ask whether an instrument is there, with a limit of its own
// (the serial poll's 300 ms and 2 s for the answer).
constexpr auto kWriteLimit = kDeviceTimeout + milliseconds(2300);
// Opening: one ++ver attempt of 300 ms, then the set-up's 2 s.
constexpr auto kOpenLimit = milliseconds(2300);
constexpr const char* kVersion = "Prologix GPIB-USB Controller version 6.101";

struct Segment {
  milliseconds pause;
  std::string bytes;
};
using Message = std::vector<Segment>;

std::string bytes_of(const Message& m) {
  std::string all;
  for (const Segment& s : m) all += s.bytes;
  return all;
}

// The adapter and the instrument behind it.
class Adapter {
 public:
  int read_tmo_ms = 500;
  bool spoll_answered = true;
  bool ignores_eot = false;
  bool hangs_up = false;
  std::vector<Message> messages;

  // The host's bytes.
  void take(std::string_view bytes) {
    pl::LineSplitter::Line line;
    for (char c : bytes)
      if (splitter_.add(static_cast<std::uint8_t>(c), &line)) on_line(line);
  }

  // Moves what is due by now into `due`; the time the next byte is due, if any.
  std::optional<nanoseconds> advance() {
    for (;;) {
      if (reading_) play_until_now();
      if (in_flight_.empty() || in_flight_.front().first > g_now) break;
      while (!in_flight_.empty() && in_flight_.front().first <= g_now) {
        due_ += in_flight_.front().second;
        in_flight_.pop_front();
      }
    }
    std::optional<nanoseconds> next;
    if (!in_flight_.empty()) next = in_flight_.front().first;
    if (reading_) {
      const nanoseconds t = next_event();
      if (!next || t < *next) next = t;
    }
    return next;
  }

  std::string& due() { return due_; }
  // Everything the adapter sent, in order: what the back end may hand out is a part of it.
  const std::string& sent() const { return sent_; }
  // When a connection that ends once the script is played ends: a while after the adapter's
  // last byte, when the back end has long seen the last message end.
  std::optional<nanoseconds> hang_up_at() const {
    if (!hangs_up || message_ < messages.size() || !in_flight_.empty() || !due_.empty())
      return std::nullopt;
    return std::max(last_sent_ + std::chrono::seconds(2), g_now);
  }
  bool hung_up() const { return hang_up_at() && *hang_up_at() <= g_now; }
  // Which message the instrument is at, and whether it has begun to send it.
  std::size_t message() const { return message_; }
  bool begun() const { return begun_; }
  bool eot_enabled() const { return eot_enabled_ && !ignores_eot; }

 private:
  void send(const std::string& bytes, nanoseconds at) {
    in_flight_.emplace_back(at, bytes);
    sent_ += bytes;
    last_sent_ = std::max(last_sent_, at);
  }

  void on_line(const pl::LineSplitter::Line& line) {
    reading_ = false;  // any line from the host ends the adapter's read
    if (!line.command) return;
    const std::string& c = line.text;
    if (c == "ver") {
      send(std::string(kVersion) + "\r\n", g_now + milliseconds(2));
    } else if (c.starts_with("spoll")) {
      if (spoll_answered) send("16\r\n", g_now + milliseconds(1));
    } else if (c == "eot_enable 1") {
      eot_enabled_ = true;
    } else if (c == "eot_enable") {
      // Firmware that takes the setting tells it when asked; older firmware says nothing.
      if (!ignores_eot) send(eot_enabled_ ? "1\r\n" : "0\r\n", g_now + milliseconds(1));
    } else if (c == "clr") {
      if (begun_) next_message();  // the instrument drops the message it was sending
    } else if (c == "read eoi") {
      reading_ = true;
      last_ = g_now;
      if (!begun_ && message_ < messages.size()) {
        begun_ = true;
        ready_at_ = g_now + messages[message_][0].pause;
      }
    }
  }

  void next_message() {
    ++message_;
    segment_ = 0;
    begun_ = false;
  }

  // When the adapter next sends a segment, or its read times out.
  nanoseconds next_event() const {
    const nanoseconds timeout = last_ + milliseconds(read_tmo_ms);
    if (message_ >= messages.size()) return timeout;
    return std::min(std::max(ready_at_, last_), timeout);
  }

  void play_until_now() {
    while (reading_) {
      const nanoseconds timeout = last_ + milliseconds(read_tmo_ms);
      const nanoseconds at = std::max(ready_at_, last_);
      if (message_ >= messages.size() || at > timeout) {
        // The adapter's read time-out; the rest of the message waits on the bus, handshaked.
        if (timeout <= g_now) reading_ = false;
        return;
      }
      if (at > g_now) return;
      const Message& m = messages[message_];
      std::string bytes = m[segment_].bytes;
      last_ = at;
      if (segment_ + 1 == m.size()) {
        if (eot_enabled()) bytes.push_back(static_cast<char>(kEot));
        send(bytes, at);
        next_message();
        reading_ = false;  // EOI ends the read
        return;
      }
      send(bytes, at);
      ++segment_;
      ready_at_ = at + m[segment_].pause;
    }
  }

  pl::LineSplitter splitter_;
  bool eot_enabled_ = false;
  bool reading_ = false;
  nanoseconds last_{};      // the adapter's last byte, or when its read began
  nanoseconds ready_at_{};  // when the instrument has its next segment ready
  std::size_t message_ = 0, segment_ = 0;
  bool begun_ = false;  // the instrument began to send message_
  std::deque<std::pair<nanoseconds, std::string>> in_flight_;
  std::string due_;  // come, not yet received
  std::string sent_;
  nanoseconds last_sent_{};
};

Adapter* g_adapter = nullptr;
int g_idle_waits = 0;  // waits in a row that found nothing and let no time pass

nanoseconds since_epoch(Clock::time_point t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch());
}

}  // namespace

// ---- StreamChannel over the fake adapter ---------------------------------------------------
namespace harkopix::gpib {

StreamChannel::~StreamChannel() { close(); }
void StreamChannel::close() { fd_ = -1; }

Status StreamChannel::open_serial(const std::string&, int, std::string label, SerialFlow) {
  label_ = std::move(label);
  fd_ = 3;
  return Status::ok();
}

Status StreamChannel::open_tcp(const std::string&, int, Clock::duration, std::string label) {
  label_ = std::move(label);
  fd_ = 3;
  return Status::ok();
}

Status StreamChannel::send(std::string_view bytes, Clock::time_point) {
  g_adapter->advance();
  g_adapter->take(bytes);
  return Status::ok();
}

Status StreamChannel::wait_readable(Clock::time_point deadline, bool* ready) {
  std::optional<nanoseconds> next = g_adapter->advance();
  if (!g_adapter->due().empty() || g_adapter->hung_up()) {
    *ready = true;
    return Status::ok();
  }
  if (const auto end = g_adapter->hang_up_at(); end && (!next || *end < *next)) next = end;
  const nanoseconds until = since_epoch(deadline);
  const nanoseconds before = g_now;
  if (next && *next <= until) {
    g_now = std::max(g_now, *next);
  } else {
    g_now = std::max(g_now, until);
  }
  g_adapter->advance();
  *ready = !g_adapter->due().empty() || g_adapter->hung_up();
  g_idle_waits = !*ready && g_now == before ? g_idle_waits + 1 : 0;
  FUZZ_CHECK(g_idle_waits < 1000);  // no busy loop
  return Status::ok();
}

Status StreamChannel::receive(std::span<std::uint8_t> buffer, std::size_t* count) {
  g_adapter->advance();
  std::string& due = g_adapter->due();
  *count = std::min(buffer.size(), due.size());
  std::copy_n(due.begin(), *count, buffer.begin());
  due.erase(0, *count);
  if (*count == 0 && g_adapter->hung_up())
    return Status::unavailable(label_, "the adapter closed the connection");
  return Status::ok();
}

Status StreamChannel::discard_input(Clock::time_point) {
  g_adapter->advance();
  g_adapter->due().clear();
  return Status::ok();
}

}  // namespace harkopix::gpib

namespace {

// Reads of one message until END, a failure, or a bound on the reads; what came.
struct MessageRead {
  std::string data;
  bool end = false;
  bool failed = false;
};

MessageRead read_message(gpib::Driver& driver, int ud, std::size_t buffer_size,
                         std::optional<std::uint64_t> size) {
  MessageRead r;
  std::vector<std::uint8_t> buffer(buffer_size);
  for (int i = 0; i < 1024 && !r.end && !r.failed; ++i) {
    const nanoseconds began = g_now;
    const std::uint64_t left = size ? (*size > r.data.size() ? *size - r.data.size() : 0) : 0;
    const gpib::IbResult res = size ? driver.rd_expecting(ud, buffer, left) : driver.rd(ud, buffer);
    FUZZ_CHECK(g_now - began <= kDeviceTimeout);
    FUZZ_CHECK(res.ibcnt >= 0 && static_cast<std::size_t>(res.ibcnt) <= buffer.size());
    r.data.append(buffer.begin(), buffer.begin() + res.ibcnt);
    r.end = (res.ibsta & gpib::END) != 0;
    r.failed = res.failed();
    if (!r.end && !r.failed && res.ibcnt == 0) break;
  }
  return r;
}

// Whether `part` is a subsequence of `whole`.
bool within(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  Input in{data, size};
  Adapter adapter;
  const std::uint8_t config = in.next();
  static constexpr int kReadTmo[] = {100, 300, 500, 1000};
  adapter.read_tmo_ms = kReadTmo[config & 3];
  adapter.spoll_answered = (config & 4) != 0;
  adapter.ignores_eot = (config & 8) != 0;
  adapter.hangs_up = (config & 16) != 0;
  std::vector<std::uint8_t> operations(in.next() % 16);
  for (std::uint8_t& op : operations) op = in.next();
  while (in.more()) {
    Message m(1 + in.next() % 8);
    for (Segment& s : m) {
      s.pause = milliseconds(6 * in.next());
      const std::size_t n = 1 + in.next() % 64;
      for (std::size_t i = 0; i < n && in.more(); ++i)
        s.bytes.push_back(static_cast<char>(in.next()));
    }
    adapter.messages.push_back(std::move(m));
  }

  g_adapter = &adapter;
  g_now = std::chrono::hours(1);
  g_virtual = true;
  g_idle_waits = 0;
  const std::string uri_text =
      "prologix:/dev/ttyFUZZ?read_tmo_ms=" + std::to_string(adapter.read_tmo_ms);
  gpib::InterfaceUri uri;
  FUZZ_CHECK(gpib::parse_interface_uri(uri_text, &uri).is_ok());
  std::unique_ptr<gpib::Driver> driver;
  FUZZ_CHECK(gpib::make_prologix_driver(uri, &driver).is_ok());
  gpib::IbResult found;
  const nanoseconds began = g_now;
  const int ud = driver->find("DEV" + std::to_string(kPad), found);
  FUZZ_CHECK(g_now - began <= kOpenLimit);
  std::string handed_out;
  if (ud > 0) {
    driver->tmo(ud, gpib::T3s);
    bool fresh = true;  // no message read in part: the next read begins one
    for (std::uint8_t op : operations) {
      const nanoseconds op_began = g_now;
      const std::size_t buffer_size = std::size_t{1} << (op >> 5);  // 1 to 128 bytes
      switch (op & 3) {
        case 0:
        case 1: {
          const std::size_t message = adapter.message();
          const bool at_start = !adapter.begun() && message < adapter.messages.size();
          std::optional<std::uint64_t> told;
          if ((op & 3) == 1 && at_start) told = bytes_of(adapter.messages[message]).size();
          const bool afresh = fresh && at_start && adapter.eot_enabled();
          const MessageRead r = read_message(*driver, ud, buffer_size, told);
          handed_out += r.data;
          const std::string whole = at_start ? bytes_of(adapter.messages[message]) : "";
          // Every wait fits in the device time-out, so the message comes whole.
          if (afresh && whole.find(static_cast<char>(kEot)) == std::string::npos) {
            FUZZ_CHECK(!r.failed && r.end);
            FUZZ_CHECK(r.data == whole);
          }
          fresh = r.end;
          break;
        }
        case 2: {
          const std::uint8_t text[] = {'I', 'D', '?', '+', '\r', '\n', 0x1b};
          const gpib::IbResult res = driver->wrt(ud, text);
          fresh = fresh || !res.failed();
          FUZZ_CHECK(g_now - op_began <= kWriteLimit);
          break;
        }
        case 3: {
          const gpib::IbResult res = driver->clr(ud);
          fresh = fresh || !res.failed();
          FUZZ_CHECK(g_now - op_began <= kWriteLimit);
          break;
        }
      }
    }
  }
  FUZZ_CHECK(within(handed_out, adapter.sent()));
  driver.reset();
  g_virtual = false;
  g_adapter = nullptr;
  return 0;
}
