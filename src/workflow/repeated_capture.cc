#include "workflow/repeated_capture.h"

#include <algorithm>
#include <string>
#include <thread>

#include "base/stop_request.h"

namespace harkopix::workflow {
namespace {

using Clock = std::chrono::steady_clock;

// The slice a wait sleeps before it looks at the stop request again.
constexpr auto kSlice = std::chrono::milliseconds(50);

// Sleeps until `due`; false when a request to stop came first.
bool wait_until(Clock::time_point due) {
  for (;;) {
    if (stop_requested()) return false;
    const auto now = Clock::now();
    if (now >= due) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, due - now));
  }
}

}  // namespace

RepetitionResult capture_repeatedly(gpib::Gpib& gpib, const OneShotRequest& request,
                                    const Repetition& repetition, const ProgressSink& progress,
                                    const CaptureReport& report, const NoticeSink& notice) {
  // A break ends the wait between captures as it ends a transfer.
  BreakableScope breakable;
  RepetitionResult series;
  series.outcome = Outcome::kDone;
  const auto interval = std::chrono::duration_cast<Clock::duration>(repetition.interval);
  auto due = Clock::now();
  for (int number = 1; number <= repetition.count; ++number) {
    if (number > 1 && !wait_until(due)) {
      series.outcome = Outcome::kStopped;
      series.cause = stop_status("waiting for capture " + std::to_string(number) + " of " +
                                 std::to_string(repetition.count));
      return series;
    }
    // Start to start: a capture that took longer than the interval is followed at once.
    due = std::max(due, Clock::now()) + interval;
    const OneShotResult result = capture_once(gpib, request, progress, notice);
    if (report) report(number, result);
    switch (result.outcome) {
      case Outcome::kDone:
        ++series.stored;
        break;
      case Outcome::kStopped:
        series.outcome = Outcome::kStopped;
        return series;
      case Outcome::kNotReached:
        if (number == 1) {
          series.outcome = Outcome::kNotReached;
          return series;
        }
        series.outcome = Outcome::kFailed;
        break;
      case Outcome::kFailed:
        series.outcome = Outcome::kFailed;
        break;
    }
  }
  return series;
}

}  // namespace harkopix::workflow
