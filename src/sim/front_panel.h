// FrontPanel: the simulated scope's HARDCOPY button. A press queues a hardcopy made with the
// settings the scope has at that moment; the scope keeps several queued and sends them one
// after another on its hardcopy port (harkopix-scope's RS-232 pseudo-terminal, or as talker to
// a listen-only adapter), each when the one before it is sent. A server takes the next one
// when its scope has nothing else to send and starts it with SimScope::start_panel_hardcopy().
//
// Thread-safe: presses come from any thread (a timer, a signal's watcher), a server takes them
// in its own. Not async-signal-safe: a signal handler only sets a flag that a thread turns
// into press().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "sim/hardcopy.h"

namespace harkopix::sim {

class FrontPanel {
 public:
  using Clock = std::chrono::steady_clock;
  // The most hardcopies queued; a press while that many wait is not taken, as on a scope
  // whose hardcopy queue is full.
  static constexpr std::size_t kMaxQueued = 16;

  // Queues a hardcopy with `settings`; false when the queue is full.
  bool press(const HardcopySettings& settings);

  // Takes the oldest queued hardcopy's settings, waiting for a press until `deadline` passes
  // or `stop()` returns true (asked at least every 50 ms); empty when none came. A deadline
  // already past takes one only if it is queued.
  std::optional<HardcopySettings> take(Clock::time_point deadline,
                                       const std::function<bool()>& stop = {});

  // How many hardcopies wait now, and how many presses were queued since the start.
  std::size_t queued() const;
  int presses() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable pressed_;
  std::deque<HardcopySettings> queue_;
  int presses_ = 0;
};

}  // namespace harkopix::sim
