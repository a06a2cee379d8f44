// The prologix back end: a Prologix GPIB-USB controller on a serial device, a GPIB-ETHERNET
// controller on TCP, or an AR488 adapter (same commands), seen as a Bus.
//
//   prologix:/dev/ttyUSB0[?baud=115200]       serial, raw 8N1
//   prologix://host[:1234]                     TCP
//   options: reset_delay=SECONDS (how long to wait for ++ver after opening; AR488 boards reset
//   when their port opens), read_tmo_ms=MS (the adapter's own read time-out, 1 to 3000)
//
// How a read knows that the message ended. The adapter does not say whether `++read eoi`
// stopped on EOI or on its own read time-out. We set `++eot_enable 1` with an eot byte (0xFE,
// which is not text): on EOI the adapter sends that byte after the data, on a time-out nothing
// more. An eot byte is held back, not handed over, until something says what it is, so no data
// byte is added or changed (PrologixReply, prologix_reply.h, does that part). What says it:
//  - Plain text. A reply of printable ASCII (an identification) cannot go on with the eot byte;
//    it ends at once.
//  - Otherwise the quiet line. The adapter's read goes on while bytes keep coming from the
//    device and stops read_tmo_ms after the last one, so a line quiet for read_tmo_ms plus a
//    latency margin means that read is over; until then any byte may still follow, however
//    long the pause before it. What the read left then decides:
//    - With the size the caller expects (the read-to-file operation knows from the TIFF header
//      how many bytes the hardcopy holds), the size rules. Short of it, a held eot byte is data
//      (the adapter timed out after a data byte of that value) and the message goes on. Once
//      it is reached, the message ended, with or without a mark (an adapter that appends
//      none). Bytes past the size are data like any other, however they come; the caller
//      bounds how many it takes (the read-to-file operation's judge of the hardcopy). A held eot
//      byte past the size is the mark when the adapter appends one, else data.
//    - The eot byte right after just the size is the mark, and the message ends there, unless
//      more comes within the latency margin: then it was data and the bytes past the size are
//      kept like any other. So a hardcopy ends a quarter of a second after its mark, not a
//      quiet window, and a byte of that value at that size followed by more is kept whatever
//      the delays of USB or TCP between. The adapter's read may still run (the device paused
//      right there for longer): the next command lets the line stay quiet and drains it first.
//    - Without a size, a held eot byte is the adapter's mark when it appends one: the message
//      ended. Anything else means the adapter timed out, and we ask again with `++read eoi`
//      until our own deadline, which is the device time-out (GPIB is handshaked, so nothing is
//      lost between two reads).
// Whether the adapter appends the mark: its answer to the query `++eot_enable` during set-up,
// or a mark seen after a reply of text. Older firmware ignores the command; it is told once on
// standard error (where a driver library's own lines go), and a held eot byte is never taken
// for the mark there but at the expected size.
// Residual ambiguity: a device that pauses for longer than the adapter's read time-out right
// after a binary data byte equal to the eot byte, with no size told, looks as if its message
// ended there, and the rest of that message would be missed; so does a reply that turns from
// text to binary at a byte equal to the eot byte and pauses there, and a device that pauses
// for longer than the latency margin right after such a byte at just the size told. With a
// size told, a device that ends its message (EOI) short of it is waited for until the device
// time-out, since its mark looks like a data byte before a pause. A smaller read_tmo_ms
// shortens the quiet window but makes more of a slow device's pauses end an adapter read.
//
// Whether anything listens at an address. A Prologix or AR488 adapter passes a message on to
// an address where nothing listens without a word, and a read from there only times out.
// Before the first message to an address (a clear or a write) we ask ++ver, then for a serial
// poll with a short adapter read time-out (a twentieth of read_tmo_ms, 20 ms at least), then
// ++ver again: an instrument answers the poll with its status byte, an empty address lets the
// poll time out with nothing, so that the second version line comes that much after the first.
// The gap between the two lines is the adapter's own: the round trip to it (USB latency, TCP)
// is in both. A second version line right behind the first means that the adapter ignored
// ++spoll; it cannot tell, it is not asked again, and a read that times out says that an absent
// instrument and a silent one look alike. Once a poll got a status byte the adapter surely
// polls, and a version line alone says that nothing is there however soon it comes. So an
// empty address costs the poll's time-out and one round trip to the adapter.
//
// Listening (listen_only, receive). For a front-panel hardcopy the adapter goes into device mode,
// listening to every talker (`++mode 0`, `++lon 1`), with the eot byte enabled as above, and
// passes on all that the talker sends as it comes. A Prologix adapter appends the eot byte on
// EOI there too; an AR488 appends nothing in that mode. As a data byte may equal the eot byte,
// the mark is looked for only where the caller expects a message to end (the size a TIFF
// header told): the eot byte right there is the mark, and any byte elsewhere is data. Set
// before the board is opened, the mode is the adapter's set-up, and no controller command (no
// interface clear, no address) ever goes out.
//
// Every wait here has a deadline (the operation's device time-out, or a fixed one while the
// adapter is found and set up) and gives way to a request to stop: sends included, since an
// adapter that stops reading fills the serial or TCP buffers and would block us otherwise.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/seconds_text.h"
#include "base/stop_request.h"
#include "base/whole_number.h"
#include "base/write_all.h"
#include "gpib/backend_settings.h"
#include "gpib/bus_driver.h"
#include "gpib/bus_trace.h"
#include "gpib/driver_factory.h"
#include "gpib/prologix_reply.h"
#include "gpib/stream_channel.h"
#include "protocol/prologix_protocol.h"

namespace harkopix::gpib {
namespace {

namespace pl = prologix;
using Clock = StreamChannel::Clock;
using std::chrono::milliseconds;

// Not text, so that a reply of text ends with it at once (PrologixReply::at_end_of_text).
constexpr std::uint8_t kEotByte = 0xfe;
// Added to the adapter's read time-out before a quiet line counts: covers the USB latency
// timer and TCP delays between the adapter's last byte and ours. Also how long the mark at just
// the expected size waits for more bytes that would make it data.
constexpr milliseconds kLatencyMargin{250};
constexpr milliseconds kVerAttempt{300};
constexpr milliseconds kSyncWait{2000};
constexpr std::chrono::seconds kInterfaceClearWait{10};
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr std::size_t kRxSize = std::size_t{256} * 1024;
constexpr std::size_t kMaxLine = 1024;
constexpr std::size_t kHandOverBytes = std::size_t{64} * 1024;
constexpr milliseconds kHandOverWait{200};
// The adapter's read time-out for a serial poll is read_tmo_ms / kPollShare: an instrument
// answers at once (its interface does, whatever the instrument is busy with), so it need not
// wait for a device that pauses in a long message. kShortestPoll keeps a poll that timed out
// well apart from one the adapter ignored, whatever the scheduling of this host.
constexpr int kPollShare = 20;
constexpr milliseconds kShortestPoll{20};
// A standard error that takes nothing (a full pipe) does not hold the capture up for a note.
constexpr milliseconds kNoteWait{500};

class PrologixBus : public Bus {
 public:
  explicit PrologixBus(PrologixSettings settings)
      : settings_(std::move(settings)),
        quiet_(milliseconds(settings_.read_tmo_ms) + kLatencyMargin),
        poll_timeout_(std::max(kShortestPoll, milliseconds(settings_.read_tmo_ms / kPollShare))),
        reply_(kEotByte, kRxSize, kMaxLine) {}

  Status open() override {
    Status s =
        settings_.serial
            ? channel_.open_serial(settings_.path, settings_.baud, settings_.label)
            : channel_.open_tcp(settings_.host, settings_.port, kConnectTimeout, settings_.label);
    if (!s.is_ok()) return s;
    s = find_adapter();
    if (s.is_ok()) s = listening_ ? set_up_listening() : set_up();
    if (!s.is_ok()) channel_.close();
    open_ = s.is_ok();
    return s;
  }

  Status listen_only() override {
    const bool was = listening_;
    listening_ = true;
    return open_ && !was ? set_up_listening() : Status::ok();
  }

  Status receive(std::span<std::uint8_t> buffer, milliseconds wait,
                 std::optional<std::uint64_t> bytes_left, std::size_t* count, bool* end) override {
    *count = 0;
    *end = false;
    const std::string what = settings_.label + ": listening";
    if (!open_ || !listening_)
      return Status::internal(what, "the adapter was not put into listen-only mode");
    const auto deadline = Clock::now() + wait;
    const std::size_t limit = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), bytes_left.value_or(buffer.size())));
    std::optional<Clock::time_point> at_end;  // since when the expected end was reached
    for (;;) {
      *count += reply_.take_data(buffer.subspan(*count, limit - *count));
      // Away from where a message should end, an eot byte is data (see the top of this file).
      if (*count < limit && reply_.eot_held())
        *count += reply_.take_held(buffer.subspan(*count, limit - *count));
      const bool expected_end = bytes_left && *count == *bytes_left;
      if (expected_end && reply_.pending() > 0) {
        *end = reply_.drop_mark();
        return Status::ok();
      }
      if (!expected_end && *count > 0) return Status::ok();  // handed over as they come
      if (stop_requested()) return *count > 0 ? Status::ok() : stop_status(what);
      std::size_t got = 0;
      Status s = fill(&got);
      if (!s.is_ok()) return s.within(what);
      if (got > 0) continue;
      const auto now = Clock::now();
      auto until = deadline;
      // The mark comes right behind the last byte, give or take the latency of USB or TCP;
      // an adapter that appends none leaves the line as it is.
      if (expected_end) {
        if (!at_end) at_end = now;
        until = std::min(until, *at_end + kLatencyMargin);
      }
      if (now >= until) return Status::ok();
      bool ready = false;
      s = channel_.wait_readable(until, &ready);
      if (!s.is_ok()) return s.within(what);
    }
  }

  Status interface_clear() override {
    const auto deadline = Clock::now() + kInterfaceClearWait;
    Status s = settle(deadline);
    if (s.is_ok()) s = send_line(pl::kIfc, deadline);
    return s.is_ok() ? s : s.within("interface clear");
  }

  Status device_clear(int pad, Timeout timeout) override {
    const auto deadline = deadline_after(timeout);
    // A read of ours still running (a transfer stopped part-way) is not waited out: a command
    // from the host ends the adapter's read, and the clear stops a device that keeps talking.
    // What the adapter still sends is dropped after.
    Status s = Status::ok();
    if (reading_ && message_open_ && pad == pad_) {
      s = send_line(pl::kClr, deadline);
      if (s.is_ok()) s = settle(deadline);
    } else {
      s = settle(deadline);
      if (s.is_ok()) s = check_listener(pad, deadline);
      if (s.is_ok()) s = address(pad, deadline);
      if (s.is_ok()) s = send_line(pl::kClr, deadline);
    }
    return s.is_ok() ? s : s.within("clearing the instrument at address " + std::to_string(pad));
  }

  Status write(int pad, std::span<const std::uint8_t> data, Timeout timeout) override {
    const auto deadline = deadline_after(timeout);
    // Stale bytes of an earlier reply must not prefix the answer to this message.
    Status s = settle(deadline);
    if (s.is_ok()) s = check_listener(pad, deadline);
    if (s.is_ok()) s = address(pad, deadline);
    if (s.is_ok()) s = channel_.send(pl::escape_data(data), deadline);
    return s.is_ok() ? s : s.within("writing to the instrument at address " + std::to_string(pad));
  }

  Status read(int pad, std::span<std::uint8_t> buffer, Timeout timeout, std::size_t* count,
              bool* end) override {
    return receive(pad, buffer, std::nullopt, timeout, count, end);
  }

  Status read_expecting(int pad, std::span<std::uint8_t> buffer, std::uint64_t bytes_left,
                        Timeout timeout, std::size_t* count, bool* end) override {
    return receive(pad, buffer, bytes_left, timeout, count, end);
  }

  std::size_t preferred_block_size() const override { return std::size_t{1024} * 1024; }

 private:
  Status receive(int pad, std::span<std::uint8_t> buffer, std::optional<std::uint64_t> bytes_left,
                 Timeout timeout, std::size_t* count, bool* end) {
    *count = 0;
    *end = false;
    const std::string what = "reading from the instrument at address " + std::to_string(pad);
    const auto deadline = deadline_after(timeout);
    const auto called = Clock::now();
    // A new message begins with the line settled; a message read in parts goes on.
    Status s = pad == pad_ && message_open_ ? Status::ok() : settle(deadline);
    if (s.is_ok()) s = address(pad, deadline);
    if (s.is_ok() && !message_open_) {
      reply_.begin_message();
      message_open_ = true;
      expected_.reset();
    }
    if (s.is_ok() && !reading_) s = start_read(deadline);
    if (!s.is_ok()) return s.within(what);
    // The size the message should have, counted from its first byte. Once told it holds for
    // the rest of the message, which the caller may read past it without a size.
    if (bytes_left) expected_ = reply_.message_bytes() + *bytes_left;
    for (;;) {
      *count += reply_.take_data(buffer.subspan(*count));
      if (!expected_ && reply_.at_end_of_text()) {
        // The message says that it ended here, and the adapter that it appends its mark; its
        // read is surely over.
        reply_.ended_with_eot();
        marks_end_ = true;
        reading_ = false;
        message_open_ = false;
        *end = true;
        return Status::ok();
      }
      if (*count == buffer.size()) return Status::ok();
      // Bytes that came are handed over; the caller sees the request itself. The adapter's
      // read may still run: the next operation lets it settle.
      if (stop_requested()) return *count > 0 ? Status::ok() : stop_status(what);
      // Bytes waiting are taken before the line is judged quiet: a caller slow to come back
      // may find some that arrived long ago.
      std::size_t got = 0;
      s = fill(&got);
      if (!s.is_ok()) {
        reading_ = false;
        return s.within(what);
      }
      if (got > 0) continue;
      const auto now = Clock::now();
      // A slow device fills a large buffer slowly: a good part of it is handed over after a
      // while, so that the file and any progress shown keep up. Short replies wait for END.
      if (*count >= kHandOverBytes && now - called >= kHandOverWait) return Status::ok();
      const bool mark_at_size = expected_ && reply_.at_expected_end(*expected_);
      if (mark_at_size && now - last_rx_ >= kLatencyMargin) {
        // Nothing followed the mark at just the size (see the top of this file).
        reply_.ended_with_eot();
        message_open_ = false;
        *end = true;
        return Status::ok();
      }
      if (now - last_rx_ >= quiet_) {
        // The adapter's read is over.
        reading_ = false;
        if (ended_on_quiet_line(buffer.subspan(*count), count)) {
          message_open_ = false;
          *end = true;
          return Status::ok();
        }
        if (*count > 0) return Status::ok();  // the adapter timed out; the caller reads on
        // An adapter read that ended with nothing counts against our deadline like any wait.
        if (now >= deadline) return no_end(pad, timeout, what);
        s = start_read(deadline);
        if (!s.is_ok()) return s.within(what);
        continue;
      }
      if (now >= deadline) {
        // Bytes still coming are handed over; the caller's next read has a deadline of its own.
        return *count > 0 ? Status::ok() : no_end(pad, timeout, what);
      }
      bool ready = false;
      auto until = std::min(deadline, last_rx_ + (mark_at_size ? kLatencyMargin : quiet_));
      if (*count >= kHandOverBytes) until = std::min(until, called + kHandOverWait);
      s = channel_.wait_readable(until, &ready);
      if (!s.is_ok()) {
        reading_ = false;
        return s.within(what);
      }
    }
  }

  // After the adapter's read is over with every data byte taken: whether the message ended
  // (the rules at the top of this file). A held eot byte that is data goes to `out`, counted
  // in *count. Leaves nothing behind.
  bool ended_on_quiet_line(std::span<std::uint8_t> out, std::size_t* count) {
    const std::uint64_t got = reply_.message_bytes();
    bool mark = reply_.eot_held() && marks_end_;
    if (expected_) mark = reply_.eot_held() && (got == *expected_ || (got > *expected_ && mark));
    if (!mark) *count += reply_.take_held(out);
    const bool ended = mark || (expected_ && reply_.message_bytes() >= *expected_);
    reply_.clear();
    return ended;
  }

  // Nothing came within the time-out. A message that stopped short of the size it should have
  // is told as cut short; otherwise, when no serial poll found the instrument there, it may as
  // well be absent, and the message says so.
  Status no_end(int pad, Timeout timeout, const std::string& what) const {
    const std::uint64_t got = reply_.message_bytes();
    if (expected_ && got > 0 && got < *expected_)
      return Status::timeout(what, "cut short at " + std::to_string(got) + " of the " +
                                       std::to_string(*expected_) +
                                       " bytes expected: nothing more came from the instrument "
                                       "within " +
                                       seconds_text(timeout));
    if (poll_ == Poll::kAnswered && listener_pad_ == pad)
      return Status::timeout(what, "nothing came from the instrument within the time-out");
    return Status::timeout(what, "no answer from address " + std::to_string(pad) + " within " +
                                     seconds_text(timeout) +
                                     "; over a Prologix adapter an absent instrument looks like "
                                     "a silent one");
  }

  void set_trace(BusTrace* trace) override { trace_ = trace; }

  // The adapter's command lines in the bus trace, one by one.
  void trace_sent(std::string_view lines) {
    for (std::size_t at = 0; trace_ && at < lines.size();) {
      const std::size_t end = std::min(lines.find('\n', at), lines.size());
      trace_->detail("prologix", "sent " + std::string(lines.substr(at, end - at)));
      at = end + 1;
    }
  }

  Status send_line(std::string_view command, Clock::time_point deadline) {
    trace_sent(command);
    std::string line(command);
    line.push_back(static_cast<char>(pl::kLf));
    return channel_.send(line, deadline);
  }

  Status address(int pad, Clock::time_point deadline) {
    if (pad == pad_) return Status::ok();
    Status s = send_line(std::string(pl::kAddr) + std::to_string(pad), deadline);
    pad_ = s.is_ok() ? pad : -1;
    return s;
  }

  Status start_read(Clock::time_point deadline) {
    reply_.clear();
    Status s = send_line(pl::kReadEoi, deadline);
    reading_ = s.is_ok();
    last_rx_ = Clock::now();
    return s;
  }

  // Appends what input is there to the reply.
  Status fill(std::size_t* got = nullptr) {
    std::size_t n = 0;
    Status s = channel_.receive(reply_.room(), &n);
    if (n > 0) {
      reply_.received(n);
      last_rx_ = Clock::now();
    }
    if (got) *got = n;
    return s;
  }

  // Lets a read still running in the adapter finish, throwing its bytes away, then drops any
  // input that is there. The rest of a message read in part is thrown away as a read would
  // take it, so that a reply of plain text is seen to end at once; anything else ends with the
  // quiet line.
  Status settle(Clock::time_point deadline) {
    while (reading_) {
      // A peer that keeps sending never lets the wait below run, which would see a stop.
      if (stop_requested()) return stop_status(settings_.label);
      reply_.skip_data();
      if (message_open_ && reply_.at_end_of_text()) {
        reading_ = false;
        break;
      }
      std::size_t got = 0;
      Status s = fill(&got);
      if (!s.is_ok()) return s;
      const auto now = Clock::now();
      if (got == 0 && now - last_rx_ >= quiet_) {
        reading_ = false;
        break;
      }
      if (now >= deadline)
        return Status::timeout(settings_.label, "the adapter is still sending an earlier reply");
      bool ready = false;
      if (got == 0) s = channel_.wait_readable(std::min(deadline, last_rx_ + quiet_), &ready);
      if (!s.is_ok()) return s;
    }
    reply_.clear();
    message_open_ = false;
    return channel_.discard_input(deadline);
  }

  // Asks once per address whether an instrument is there (see the top of this file): kNoListener
  // when a serial poll timed out with no status byte; ok when one came, and when the adapter
  // cannot tell.
  Status check_listener(int pad, Clock::time_point deadline) {
    if (poll_ == Poll::kIgnored || pad == listener_pad_) return Status::ok();
    const std::string ver = std::string(pl::kVer) + "\n";
    const std::string lines =
        ver + std::string(pl::kReadTmo) + std::to_string(poll_timeout_.count()) + "\n" +
        std::string(pl::kSpoll) + std::to_string(pad) + "\n" + std::string(pl::kReadTmo) +
        std::to_string(settings_.read_tmo_ms) + "\n" + ver;
    trace_sent(lines);
    Status s = channel_.send(lines, deadline);
    int versions = 0;
    bool status_byte = false, other = false;
    Clock::time_point first_version{}, second_version{};
    // The poll is waited out on its own short limit, not the caller's deadline: an answer left
    // behind (the status byte, the version line) would be taken for the instrument's next reply.
    const auto until = Clock::now() + poll_timeout_ + kSyncWait;
    for (bool got = true; s.is_ok() && got && versions < 2;) {
      std::string line;
      s = read_line(until, &line, &got);
      if (!s.is_ok() || !got) break;
      if (line == version_) {
        (++versions == 1 ? first_version : second_version) = Clock::now();
      } else if (versions == 0) {
        // Nothing of the poll's yet.
      } else if (is_status_byte(line)) {
        status_byte = true;
      } else if (!line.empty()) {
        other = true;
      }
    }
    if (!s.is_ok()) return s;
    if (versions < 2)
      return Status::timeout(settings_.label, "the adapter did not answer ++ver after ++spoll");
    if (status_byte) {
      poll_ = Poll::kAnswered;
      listener_pad_ = pad;
      return Status::ok();
    }
    // Nothing but the version lines: the second one late when the poll waited out its
    // time-out, or at all when the adapter has answered a poll before.
    if (!other && (poll_ == Poll::kAnswered || second_version - first_version >= poll_timeout_ / 2))
      return Status::no_listener(settings_.label,
                                 "no instrument answers a serial poll at that address");
    poll_ = Poll::kIgnored;
    return Status::ok();
  }

  static std::string_view trimmed(std::string_view line) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return line;
  }

  static bool is_status_byte(std::string_view line) {
    line = trimmed(line);
    unsigned value = 0;
    return line.size() <= 3 && parse_whole_number(line, &value) && value <= 255;
  }

  // One line from the adapter (without CR LF), or *got false at the deadline.
  Status read_line(Clock::time_point deadline, std::string* line, bool* got) {
    *got = false;
    line->clear();
    for (;;) {
      // Checked before every line, so that a peer sending line after line cannot hold us.
      if (stop_requested()) return stop_status(settings_.label);
      if (Clock::now() >= deadline) return Status::ok();
      if (reply_.take_line(line)) {
        *got = true;
        if (trace_) trace_->detail("prologix", "got " + *line);
        return Status::ok();
      }
      bool ready = false;
      Status s = channel_.wait_readable(deadline, &ready);
      if (s.is_ok() && ready) s = fill();
      if (!s.is_ok()) return s;
    }
  }

  // Asks ++ver until the adapter answers; AR488 boards reset when the port opens and answer
  // about a second later.
  Status find_adapter() {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(settings_.reset_delay);
    for (;;) {
      const auto attempt = std::min(deadline, Clock::now() + kVerAttempt);
      reply_.clear();
      Status s = channel_.discard_input(attempt);
      if (s.is_ok()) s = send_line(pl::kVer, attempt);
      bool got = false;
      if (s.is_ok()) s = read_line(attempt, &version_, &got);
      // An adapter that takes nothing or floods us while it boots gets its next attempt.
      if (s.code() == Status::Code::kTimeout) s = Status::ok();
      if (!s.is_ok()) return s;
      if (got && !version_.empty()) return Status::ok();
      if (Clock::now() >= deadline)
        return Status::unavailable(settings_.label, "the adapter did not answer ++ver");
    }
  }

  Status set_up() {
    std::string lines;
    for (std::string_view c :
         {pl::kModeController, pl::kAutoOff, pl::kEosNone, pl::kEoiOn, pl::kEotEnable}) {
      lines.append(c);
      lines.push_back('\n');
    }
    lines += std::string(pl::kEotChar) + std::to_string(kEotByte) + "\n";
    lines += std::string(pl::kReadTmo) + std::to_string(settings_.read_tmo_ms) + "\n";
    lines += std::string(pl::kEotEnableQuery) + "\n";
    lines += std::string(pl::kVer) + "\n";
    trace_sent(lines);
    const auto deadline = Clock::now() + kSyncWait;
    Status s = channel_.send(lines, deadline);
    // The answer to the last ++ver says that the adapter took every line before it; the query
    // before it is answered "1" by an adapter that now appends its mark.
    marks_end_ = false;
    for (bool got = true; s.is_ok() && got;) {
      std::string line;
      s = read_line(deadline, &line, &got);
      if (s.is_ok() && got && trimmed(line) == "1") marks_end_ = true;
      if (s.is_ok() && got && line == version_) {
        if (!marks_end_) tell_no_mark();
        reply_.clear();
        pad_ = -1;
        reading_ = false;
        message_open_ = false;
        return Status::ok();
      }
    }
    if (!s.is_ok()) return s;
    return Status::unavailable(settings_.label,
                               "the adapter did not answer ++ver after its set-up commands");
  }

  // Device mode, listening to every talker, with the mark on EOI where the adapter appends one
  // there; the answer to ++ver says that the adapter took it. Bytes a talker sent before that
  // answer are dropped (a hardcopy under way then is not whole anyway); those after it stay.
  Status set_up_listening() {
    std::string lines;
    for (std::string_view c : {pl::kModeDevice, pl::kListenOnly, pl::kEotEnable})
      lines += std::string(c) + "\n";
    lines += std::string(pl::kEotChar) + std::to_string(kEotByte) + "\n";
    lines += std::string(pl::kVer) + "\n";
    const auto deadline = Clock::now() + kSyncWait;
    Status s = channel_.send(lines, deadline);
    for (bool got = true; s.is_ok() && got;) {
      std::string line;
      s = read_line(deadline, &line, &got);
      if (s.is_ok() && got && line == version_) {
        reading_ = false;
        message_open_ = false;
        pad_ = -1;
        return Status::ok();
      }
    }
    if (!s.is_ok()) return s;
    return Status::unavailable(settings_.label,
                               "the adapter did not answer ++ver after ++mode 0 and ++lon 1");
  }

  // Older firmware ignores ++eot_enable. Told where a driver library's own lines go (standard
  // error, which the full-screen console keeps and writes out when the program ends), once.
  void tell_no_mark() const {
    (void)write_all(STDERR_FILENO,
                    "harkopix: " + settings_.label +
                        ": the adapter did not take ++eot_enable (older firmware); replies end on "
                        "a quiet line, hardcopies at the size their header gives\n",
                    "writing a note on the adapter", Clock::now() + kNoteWait);
  }

  PrologixSettings settings_;
  const Clock::duration quiet_;
  bool open_ = false;
  bool listening_ = false;           // device mode, listen-only (listen_only)
  const milliseconds poll_timeout_;  // the adapter's read time-out for a serial poll
  StreamChannel channel_;
  std::string version_;
  int pad_ = -1;               // the address the adapter has, -1 when not known
  bool reading_ = false;       // a ++read eoi of ours may still be running in the adapter
  bool message_open_ = false;  // a message was read in part: the next read goes on with it
  std::optional<std::uint64_t> expected_;  // the size the open message should have, once told
  bool marks_end_ = true;  // the adapter sends the eot byte on EOI (it took ++eot_enable)
  Clock::time_point last_rx_{};
  PrologixReply reply_;
  enum class Poll {
    kUntried,
    kAnswered,  // a serial poll got a status byte: the adapter can tell
    kIgnored,   // the adapter ignored ++spoll (or answered something else): it cannot tell
  };
  Poll poll_ = Poll::kUntried;
  int listener_pad_ = -1;  // where a serial poll last found an instrument
  BusTrace* trace_ = nullptr;
};

}  // namespace

Status make_prologix_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver) {
  PrologixSettings settings;
  Status s = parse_prologix_settings(uri, &settings);
  if (!s.is_ok()) return s;
  *driver = std::make_unique<BusDriver>(std::make_unique<PrologixBus>(std::move(settings)));
  return Status::ok();
}

}  // namespace harkopix::gpib
