#include "sim/in_process_read.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/stop_request.h"

namespace harkopix::sim {

InProcessRead read_in_process(SimScope& scope, std::span<std::uint8_t> out,
                              SimScope::Clock::time_point deadline, bool hand_over_partial) {
  using Stop = InProcessRead::Stop;
  InProcessRead r;
  while (r.count < out.size()) {
    const auto now = SimScope::Clock::now();
    switch (scope.output(now)) {
      case SimScope::Output::kReady: {
        const SimScope::Chunk chunk = scope.send(out.subspan(r.count), now);
        r.count += chunk.count;
        if (chunk.end) {
          r.stop = Stop::kEnd;
          return r;
        }
        // A request to stop ends a stream that never pauses as well.
        if (stop_requested()) {
          r.stop = Stop::kTerminated;
          return r;
        }
        // Ready but nothing handed out (a byte due at a time the pacing rounds to now): a pause
        // like any other, under the same deadline.
        if (chunk.count == 0) {
          if (now >= deadline) {
            r.stop = Stop::kDeadline;
            return r;
          }
          std::this_thread::yield();
        }
        break;
      }
      case SimScope::Output::kWaiting: {
        if (hand_over_partial && r.count > 0) {
          r.stop = Stop::kPartial;
          return r;
        }
        if (stop_requested()) {
          r.stop = Stop::kTerminated;
          return r;
        }
        const auto due = scope.next_due();
        if (due >= deadline && now >= deadline) {
          r.stop = Stop::kDeadline;
          return r;
        }
        // In short steps, so that a request to stop is noticed during a long delay.
        std::this_thread::sleep_until(
            std::min({due, deadline, now + std::chrono::milliseconds(100)}));
        break;
      }
      case SimScope::Output::kIdle:
        r.stop = Stop::kNothing;
        return r;
      case SimScope::Output::kStalled:
      case SimScope::Output::kDropped:
        r.stop = Stop::kStopped;
        return r;
    }
  }
  r.stop = Stop::kFull;
  return r;
}

}  // namespace harkopix::sim
