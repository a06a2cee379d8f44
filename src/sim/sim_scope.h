// SimScope: an 11801-class sampling scope as seen from the bus. It takes messages (commands
// are case-insensitive, headers separated by ';'), answers "ID?" and, after "COPY START",
// sends its hardcopy as one message whose last byte carries EOI. Its output is a queue, as an
// instrument's is: a query's reply comes after a hardcopy still under way, so a scope left
// talking answers with the rest of its hardcopy until a device clear drops it. Pacing (delay,
// rate) and faults follow its SimOptions. The bus, the Prologix emulation and the VXI-11 server all
// drive the same class. Not thread-safe: one owner at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sim/hardcopy.h"
#include "sim/sim_options.h"

namespace harkopix::sim {

class SimScope {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SimScope(SimOptions options);

  const SimOptions& options() const { return options_; }
  // Whether a message to this primary address is taken.
  bool listens_at(int pad) const;

  // Selected device clear (and interface clear): drops any reply not yet sent.
  void device_clear();
  // One whole message from the controller.
  void receive(std::string_view message);
  // Starts a hardcopy the front panel queued (front_panel.h), made with `settings`, as
  // "COPY START" starts one: the same pacing, and it counts for fault_only. A server starts it
  // only while output() is kIdle.
  void start_panel_hardcopy(const HardcopySettings& settings);

  enum class Output {
    kIdle,     // nothing to send: a read waits in vain
    kWaiting,  // bytes are due at next_due()
    kReady,    // bytes can be sent now
    kStalled,  // the message stopped part-way and will never end (the timeout fault)
    kDropped,  // the connection is to be dropped now (the drop fault; servers close it)
  };
  Output output(Clock::time_point now) const;
  Clock::time_point next_due() const { return next_due_; }

  struct Chunk {
    std::size_t count = 0;
    bool end = false;  // the last byte copied ends the message (EOI)
  };
  // Copies the bytes the pacing allows at `now`, at most buffer.size().
  Chunk send(std::span<std::uint8_t> buffer, Clock::time_point now);
  // What send() would copy at `now` into a buffer without limit: how many bytes (the endless
  // fault has no limit, shown as UINT64_MAX), and whether they end the message. A server that
  // must say a reply's length before its bytes asks this first, then sends that many.
  struct Available {
    std::uint64_t count = 0;
    bool end = false;
  };
  Available available(Clock::time_point now) const;

  // Whether the next bytes send() gives are a hardcopy's rather than a reply's.
  bool sending_hardcopy() const { return text_pos_ >= text_reply_.size() && hardcopy_ != nullptr; }

  const HardcopySettings& hardcopy_settings() const { return settings_; }
  // How many hardcopies were started, for tests.
  int hardcopies_started() const { return hardcopies_; }

 private:
  void command(std::string_view header, std::string_view arguments);
  void start_reply(std::string text);
  void start_hardcopy(const HardcopySettings& settings);
  // The bytes of the hardcopy that the pacing allows at `now`, not yet sent.
  std::uint64_t allowed(Clock::time_point now) const;

  SimOptions options_;
  HardcopySettings settings_;
  // The reply being sent: either text or a hardcopy stream.
  std::string text_reply_;
  std::size_t text_pos_ = 0;
  std::string queued_reply_;  // a query's reply behind a hardcopy still under way
  std::unique_ptr<HardcopySource> hardcopy_;
  std::uint64_t hardcopy_sent_ = 0;
  std::uint64_t hardcopy_limit_ = 0;  // bytes sent before the message ends or stops
  bool hardcopy_ends_ = true;         // whether EOI comes after hardcopy_limit_
  Clock::time_point first_due_{};     // the hardcopy's first byte: its start and the delay
  Clock::time_point next_due_{};
  int hardcopies_ = 0;
  Fault hardcopy_fault_ = Fault::kNone;  // the fault of the hardcopy under way
};

}  // namespace harkopix::sim
