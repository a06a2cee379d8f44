#include "scope_servers/prologix_adapter.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "base/ascii_case.h"
#include "base/whole_number.h"

namespace harkopix::servers {

using sim::SimOptions;
using sim::SimScope;
namespace {

using Clock = SimScope::Clock;
constexpr std::size_t kChunk = std::size_t{64} * 1024;
// How often an adapter listening to all looks for what the talker has.
constexpr int kTalkPollMs = 5;

int poll_ms_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000));
}

}  // namespace

PrologixAdapter::PrologixAdapter(ScopeBus* bus, std::string version, Talker talker)
    : bus_(bus), version_(std::move(version)), talker_(std::move(talker)), chunk_(kChunk) {}

PrologixAdapter::End PrologixAdapter::serve(int fd, int stop_fd) {
  fd_ = fd;
  stop_fd_ = stop_fd;
  std::uint8_t buf[4096];
  for (;;) {
    if (listening_to_all()) {
      const Flow f = pass_on_talk();
      if (f == Flow::kPeerGone) return End::kPeerGone;
      if (f == Flow::kDropped) return End::kDropped;
      if (f == Flow::kStopped) return End::kStopped;
    }
    pollfd pfds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // Listening, the talker is looked at again soon; otherwise only the host moves us.
    const int n = ::poll(pfds, 2, listening_to_all() ? kTalkPollMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return End::kPeerGone;
    }
    if (pfds[1].revents) return End::kStopped;
    if (!pfds[0].revents) continue;
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return End::kPeerGone;
    for (ssize_t i = 0; i < got; ++i) {
      prologix::LineSplitter::Line l;
      if (!splitter_.add(buf[i], &l)) continue;
      switch (line(l)) {
        case Flow::kGoOn:
          break;
        case Flow::kPeerGone:
          return End::kPeerGone;
        case Flow::kDropped:
          return End::kDropped;
        case Flow::kStopped:
          return End::kStopped;
      }
    }
  }
}

PrologixAdapter::Flow PrologixAdapter::line(const prologix::LineSplitter::Line& l) {
  if (l.command) return command(l.text);
  // A data line: one message to the device at the address; lost when nobody listens.
  if (mode_ != 1) return Flow::kGoOn;
  std::string message = l.text;
  if (eos_ == 0) message += "\r\n";
  if (eos_ == 1) message += "\r";
  if (eos_ == 2) message += "\n";
  bus_->log().write(addr_, message);
  if (!bus_->listens_at(addr_)) return Flow::kGoOn;
  bus_->hold(addr_)->receive(message);
  return auto_ ? read(ReadMode::kEoi, 0) : Flow::kGoOn;
}

PrologixAdapter::Flow PrologixAdapter::command(const std::string& text) {
  std::size_t space = text.find_first_of(" \t");
  const std::string name = ascii_lower(text.substr(0, space));
  std::string args = space == std::string::npos ? "" : text.substr(space + 1);
  while (!args.empty() && std::isspace(static_cast<unsigned char>(args.back()))) args.pop_back();
  while (!args.empty() && std::isspace(static_cast<unsigned char>(args.front()))) args.erase(0, 1);

  if (name == "ver") return reply(version_);
  if (name == "clr") {
    bus_->log().clear(addr_);
    if (bus_->listens_at(addr_)) bus_->hold(addr_)->device_clear();
    return Flow::kGoOn;
  }
  if (name == "ifc") {
    bus_->log().ifc();
    return Flow::kGoOn;
  }
  if (name == "spoll") return serial_poll(args);
  if (name == "read") {
    if (args.empty()) return read(ReadMode::kUntilTimeout, 0);
    if (args == "eoi") return read(ReadMode::kEoi, 0);
    int c = 0;
    if (parse_whole_number(args, &c) && c >= 0 && c <= 255)
      return read(ReadMode::kUntilChar, static_cast<std::uint8_t>(c));
    return Flow::kGoOn;
  }
  if (name == "addr") {
    if (args.empty()) return reply(std::to_string(addr_));
    int pad = 0;
    const std::string first = args.substr(0, args.find(' '));
    if (parse_whole_number(first, &pad) && pad >= 0 && pad <= 30) addr_ = pad;
    return Flow::kGoOn;
  }
  struct Setting {
    const char* name;
    int* value;
    int min, max;
  };
  const Setting settings[] = {
      {"mode", &mode_, 0, 1},
      {"auto", &auto_, 0, 1},
      {"eoi", &eoi_, 0, 1},
      {"eos", &eos_, 0, 3},
      {"eot_enable", &eot_enable_, 0, 1},
      {"eot_char", &eot_char_, 0, 255},
      {"read_tmo_ms", &read_tmo_ms_, 1, 3000},
      {"lon", &lon_, 0, 1},
  };
  for (const Setting& s : settings) {
    if (name != s.name) continue;
    if (args.empty()) return reply(std::to_string(*s.value));
    int v = 0;
    if (parse_whole_number(args, &v) && v >= s.min && v <= s.max) *s.value = v;
    return Flow::kGoOn;
  }
  return Flow::kGoOn;  // unknown commands are ignored
}

PrologixAdapter::Flow PrologixAdapter::read(ReadMode mode, std::uint8_t until) {
  const auto tmo = std::chrono::milliseconds(read_tmo_ms_);
  auto last = Clock::now();  // the adapter's time-out runs from the last byte of the device
  if (mode_ == 1) bus_->log().read(addr_);
  if (mode_ != 1 || !bus_->listens_at(addr_)) return pause_until(last + tmo);
  for (;;) {
    const auto now = Clock::now();
    // The scope is held for one step at a time, never while the host is waited for.
    SimScope::Output out;
    SimScope::Chunk c;
    SimScope::Clock::time_point due;
    {
      const ScopeBus::Held scope = bus_->hold(addr_);
      out = scope->output(now);
      due = scope->next_due();
      // A server thread that was held up past the time-out finds that the adapter's read has
      // already ended, as a real one would have. Reading up to a byte value takes one byte at
      // a time, so as to stop right after it.
      if (out == SimScope::Output::kReady && now - last <= tmo)
        c = scope->send(
            mode == ReadMode::kUntilChar ? std::span(chunk_).first(1) : std::span(chunk_), now);
    }
    switch (out) {
      case SimScope::Output::kReady: {
        if (now - last > tmo) return Flow::kGoOn;
        if (c.count > 0) {
          Flow f = send_all(chunk_.data(), c.count);
          if (f != Flow::kGoOn) return f;
          last = Clock::now();
        } else if (!c.end) {
          // Ready but nothing handed out (a byte due at a time the pacing rounds to now): a
          // short pause that looks at the adapter's stop; the time-out above still holds.
          Flow f = pause_until(Clock::now() + std::chrono::milliseconds(1));
          if (f != Flow::kGoOn) return f;
        }
        if (c.end) {
          if (eot_enable_) {
            const auto eot = static_cast<std::uint8_t>(eot_char_);
            Flow f = send_all(&eot, 1);
            if (f != Flow::kGoOn) return f;
          }
          if (mode != ReadMode::kUntilTimeout) return Flow::kGoOn;
          last = Clock::now();
        } else if (mode == ReadMode::kUntilChar && c.count == 1 && chunk_[0] == until) {
          return Flow::kGoOn;
        }
        break;
      }
      case SimScope::Output::kWaiting: {
        if (due - last > tmo) return pause_until(last + tmo);
        Flow f = pause_until(due);
        if (f != Flow::kGoOn) return f;
        break;
      }
      case SimScope::Output::kIdle:
      case SimScope::Output::kStalled:
        // Nothing more comes: the adapter times out and sends nothing.
        return pause_until(last + tmo);
      case SimScope::Output::kDropped:
        return Flow::kDropped;
    }
  }
}

PrologixAdapter::Flow PrologixAdapter::pass_on_talk() {
  if (!talker_.panel) return Flow::kGoOn;
  // One chunk at a time, so that the host's commands are taken between two.
  const auto now = Clock::now();
  SimScope::Output out;
  SimScope::Chunk c;
  {
    const ScopeBus::Held scope = bus_->hold(talker_.pad);
    out = scope->output(now);
    if (out == SimScope::Output::kIdle) {
      // The next hardcopy the front panel queued, if one waits (the deadline is past).
      if (const auto settings = talker_.panel->take(now)) {
        scope->start_panel_hardcopy(*settings);
        out = scope->output(now);
      }
    }
    if (out == SimScope::Output::kReady) c = scope->send(chunk_, now);
  }
  if (out == SimScope::Output::kDropped) return Flow::kDropped;
  if (c.count > 0) {
    const Flow f = send_all(chunk_.data(), c.count);
    if (f != Flow::kGoOn) return f;
  }
  if (c.end && eot_enable_ && talker_.marks_end) {
    const auto eot = static_cast<std::uint8_t>(eot_char_);
    return send_all(&eot, 1);
  }
  return Flow::kGoOn;
}

// `++spoll [PAD [SAD]]`: the status byte of the device at PAD (the current address when none is
// given) as a decimal number. An address where nothing answers lets the poll wait read_tmo_ms
// and end with nothing sent, as a read does. The simulated scope never asks for service: its
// status byte is 0.
PrologixAdapter::Flow PrologixAdapter::serial_poll(const std::string& args) {
  if (mode_ != 1) return Flow::kGoOn;
  int pad = addr_;
  const std::string first = args.substr(0, args.find_first_of(" \t"));
  if (!first.empty() && !(parse_whole_number(first, &pad) && pad >= 0 && pad <= 30))
    return Flow::kGoOn;
  if (bus_->listens_at(pad)) return reply("0");
  return pause_until(Clock::now() + std::chrono::milliseconds(read_tmo_ms_));
}

PrologixAdapter::Flow PrologixAdapter::reply(const std::string& text) {
  const std::string line = text + "\r\n";
  return send_all(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
}

// Polls for room with the stop descriptor alongside, so that stop() never waits on a host
// that does not read; sockets take MSG_NOSIGNAL.
PrologixAdapter::Flow PrologixAdapter::send_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfds[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(pfds, 2, -1) < 0 && errno != EINTR) return Flow::kPeerGone;
      if (pfds[1].revents) return Flow::kStopped;
      if (pfds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Flow::kPeerGone;
      continue;
    }
    return Flow::kPeerGone;
  }
  return Flow::kGoOn;
}

PrologixAdapter::Flow PrologixAdapter::pause_until(Clock::time_point until) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) return Flow::kGoOn;
    pollfd pfd{stop_fd_, POLLIN, 0};
    const int n = ::poll(&pfd, 1, poll_ms_until(until));
    if (n > 0) return Flow::kStopped;
  }
}

}  // namespace harkopix::servers
