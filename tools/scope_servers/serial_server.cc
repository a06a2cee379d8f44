// The scope's own RS-232 port served by harkopix-scope on a pseudo-terminal (--serial-pty), one
// thread. It is the port of the scope at panel_pad() on the shared bus, so a set-up made over
// GPIB shows here and the other way round.
//
// A command ends at a CR or LF; the reply to a query ends with the line end the command ended
// with ("\n", "\r\n" or "\r"), a hardcopy with the line-end bytes "\r\r\n\r\n". The front
// panel's queued hardcopies go out here whenever the scope has nothing else to send, since its
// hardcopy port is this one. Output is paced at the baud rate the host set on the terminal (10
// bits a byte, 8N1), read before every burst, unless rate= paces the hardcopy itself. As on a
// real line, what the scope sends while no program has the terminal open is lost, at the line's
// pace: a program that opens it in the middle of a hardcopy gets the rest of it.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_error.h"
#include "scope_servers/pty_port.h"
#include "scope_servers/scope_server.h"
#include "scope_servers/stop_signal.h"

namespace harkopix::servers {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHardcopyTrailer = "\r\r\n\r\n";
constexpr std::size_t kMaxCommand = 4096;
// The most bytes taken from the scope at once, and the longest a wait lasts.
constexpr std::size_t kBurst = 4096;
constexpr std::chrono::milliseconds kSlice{20};

int baud_of(speed_t speed) {
  static constexpr struct {
    speed_t speed;
    int baud;
  } kSpeeds[] = {{B300, 300},      {B600, 600},       {B1200, 1200},     {B2400, 2400},
                 {B4800, 4800},    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                 {B57600, 57600},  {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
                 {B921600, 921600}};
  for (const auto& s : kSpeeds)
    if (s.speed == speed) return s.baud;
  return 9600;
}

class SerialPtyServer : public ScopeServer {
 public:
  SerialPtyServer(std::shared_ptr<ScopeBus> bus, std::shared_ptr<sim::FrontPanel> panel)
      : bus_(std::move(bus)), panel_(std::move(panel)), pad_(panel_pad(bus_->options())) {}
  ~SerialPtyServer() override { stop(); }

  Status start() {
    Status s = stop_.open();
    if (!s.is_ok()) return s;
    // Raw at 9600 bit/s, the scope's default, until the program sets its own rate.
    s = open_pty_port("the scope's RS-232 port on a pseudo-terminal", B9600, &master_, &path_);
    if (!s.is_ok()) return s;
    thread_ = std::thread([this] { serve(); });
    return Status::ok();
  }

  std::string describe() const override { return "serial-pty " + path_; }

  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    stop_.raise();
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  bool peer_absent() const { return pty_peer_absent(master_); }

  void serve() {
    while (!stop_.raised()) {
      const bool absent = peer_absent();
      if (!absent) take_input();
      pump(absent);
      // A hang-up keeps the master readable: then only the slice bounds the wait.
      pollfd pfds[2] = {
          {absent ? -1 : master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0},
          {stop_.fd(), POLLIN, 0}};
      ::poll(pfds, 2, static_cast<int>(wait_time().count()));
    }
  }

  // Sends what the scope has and the line can carry now; a bounded number of bursts, so that
  // input and a stop are seen between.
  void pump(bool absent) {
    for (int burst = 0; burst < 64; ++burst) {
      refill();
      if (pending_.empty() || !send_pending(absent)) return;
    }
  }

  // How long the loop may sleep before it has something to do: the next byte's time on a paced
  // line, else a slice (POLLIN and POLLOUT wake it sooner).
  std::chrono::milliseconds wait_time() const {
    const auto now = Clock::now();
    auto until = now + kSlice;
    if (!pending_.empty() && paced_ && next_byte_ > now) until = std::min(until, next_byte_);
    return std::chrono::ceil<std::chrono::milliseconds>(until - now);
  }

  void take_input() {
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(buffer[i]);
        if (c != '\r' && c != '\n') {
          if (command_.size() < kMaxCommand) command_.push_back(c);
          continue;
        }
        if (command_.empty()) continue;  // the rest of a line end
        // The reply ends as the command did.
        reply_end_ = c == '\n' ? "\n" : (i + 1 < n && buffer[i + 1] == '\n') ? "\r\n" : "\r";
        bus_->log().write(pad_, command_);
        // fault=noreply: a scope that is off takes nothing.
        if (bus_->listens_at(pad_)) bus_->hold(pad_)->receive(command_);
        command_.clear();
      }
    }
  }

  // Takes the scope's next bytes, as many as the line can carry now, when none wait to go out.
  void refill() {
    if (!pending_.empty()) return;
    auto scope = bus_->hold(pad_);
    const auto now = Clock::now();
    if (scope->output(now) == sim::SimScope::Output::kIdle) {
      if (auto settings = panel_->take(now)) scope->start_panel_hardcopy(*settings);
    }
    if (scope->output(now) != sim::SimScope::Output::kReady) return;
    const bool hardcopy = scope->sending_hardcopy();
    // rate= paces a hardcopy in the scope; everything else goes at the baud rate.
    paced_ = !(hardcopy && scope->options().rate > 0);
    if (paced_) {
      termios tio{};
      bytes_per_second_ =
          ::tcgetattr(master_, &tio) == 0 ? baud_of(::cfgetospeed(&tio)) / 10.0 : 960.0;
      // A line that was idle starts again now; one that is busy keeps its schedule, so that
      // the pace holds over a whole hardcopy whatever the slices.
      if (next_byte_ < now) next_byte_ = now;
    }
    std::vector<std::uint8_t> buffer(kBurst);
    const sim::SimScope::Chunk chunk = scope->send(buffer, now);
    pending_.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk.count));
    if (chunk.end) pending_.append(hardcopy ? kHardcopyTrailer : reply_end_);
    sent_ = 0;
  }

  // Writes what the pace allows of pending_; with no program on the terminal it is lost. True
  // when all of it went.
  bool send_pending(bool absent) {
    while (sent_ < pending_.size()) {
      const auto now = Clock::now();
      std::size_t n = pending_.size() - sent_;
      if (paced_) {
        if (next_byte_ > now) return false;
        // Bytes the line carries from next_byte_ up to a slice ahead.
        const auto ahead = std::chrono::duration<double>(now - next_byte_ + kSlice).count();
        n = std::min<std::size_t>(
            n, std::max<std::size_t>(1, static_cast<std::size_t>(ahead * bytes_per_second_)));
      }
      ssize_t written = static_cast<ssize_t>(n);
      if (!absent) {
        written = ::write(master_, pending_.data() + sent_, n);
        if (written <= 0) return false;  // the terminal is full: POLLOUT says when it takes more
      }
      sent_ += static_cast<std::size_t>(written);
      if (paced_)
        next_byte_ += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(written) / bytes_per_second_));
    }
    pending_.clear();
    sent_ = 0;
    return true;
  }

  const std::shared_ptr<ScopeBus> bus_;
  const std::shared_ptr<sim::FrontPanel> panel_;
  const int pad_;
  StopSignal stop_;
  int master_ = -1;
  std::string path_;
  std::thread thread_;
  bool stopped_ = false;
  std::string command_;           // the command coming in, up to its line end
  std::string reply_end_ = "\n";  // the line end of the last command
  std::string pending_;           // bytes taken from the scope, sent_ of them written
  std::size_t sent_ = 0;
  bool paced_ = true;
  double bytes_per_second_ = 960;
  Clock::time_point next_byte_{};  // when the line can carry the next byte
};

}  // namespace

Status start_serial_pty(const ServerConfig& config, std::unique_ptr<ScopeServer>* server) {
  auto s = std::make_unique<SerialPtyServer>(config.bus_or_own(), config.front_panel);
  Status st = s->start();
  if (!st.is_ok()) return st;
  *server = std::move(s);
  return Status::ok();
}

}  // namespace harkopix::servers
