/*
 * A bounded first-in, first-out queue between threads that press and one that takes, with a single
 * mutex over the queue and the press count.
 */
#include "sim/front_panel.h"

#include <algorithm>

namespace harkopix::sim {

bool FrontPanel::press(const HardcopySettings& settings) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxQueued) return false;
    queue_.push_back(settings);
    ++presses_;
  }
  pressed_.notify_all();
  return true;
}

std::optional<HardcopySettings> FrontPanel::take(Clock::time_point deadline,
                                                 const std::function<bool()>& stop) {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      const HardcopySettings settings = queue_.front();
      queue_.pop_front();
      return settings;
    }
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    if (stop) {
      // stop() runs without the mutex, so it may take its time or call press() itself. A press
      // made meanwhile notifies before this thread waits, hence the second look at the queue
      // below.
      lock.unlock();
      const bool stopped = stop();
      lock.lock();
      if (stopped) return std::nullopt;
      if (!queue_.empty()) continue;
    }
    pressed_.wait_until(lock, std::min(deadline, now + kSlice));
  }
}

std::size_t FrontPanel::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

int FrontPanel::presses() const {
  std::lock_guard lock(mutex_);
  return presses_;
}

}  // namespace harkopix::sim
