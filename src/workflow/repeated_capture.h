// A series of one-shot captures (one_shot.h) from the same scope: `count` of them, each under
// a name of its own, the start of each `interval` after the start of the one before (at once
// when that one took longer). Each result is handed over as soon as it is known, so that a
// caller can name each stored file while the next is under way. A capture that fails leaves
// the ones before stored and the series goes on; the first one not reaching the interface or
// the scope ends it, as nothing after it would either. A request to stop ends a capture under
// way (which then stores nothing) or the wait between two, within a fraction of a second. One
// thread.
#pragma once

#include <chrono>
#include <functional>

#include "base/status.h"
#include "gpib/gpib.h"
#include "workflow/one_shot.h"
#include "workflow/outcome.h"

namespace harkopix::workflow {

// The ranges of a series: a million captures, a day between two.
inline constexpr int kMaxCaptureCount = 1000000;
inline constexpr double kMaxIntervalSeconds = 86400;

struct Repetition {
  int count = 1;                              // 1 to kMaxCaptureCount
  std::chrono::duration<double> interval{0};  // 0 to kMaxIntervalSeconds, start to start
};

// Takes the result of capture `number` (1 to count) when it is over.
using CaptureReport = std::function<void(int number, const OneShotResult& result)>;

struct RepetitionResult {
  // kDone: every capture stored; kFailed: one or more failed; kNotReached: the first capture
  // did not reach the interface or the scope; kStopped: a request to stop ended the series.
  Outcome outcome = Outcome::kFailed;
  int stored = 0;  // how many captures stored their hardcopy
  // kStopped in the wait between two captures: what was waited for, as a stop says it (a stop
  // during a capture is told in that capture's result).
  Status cause;
};

RepetitionResult capture_repeatedly(gpib::Gpib& gpib, const OneShotRequest& request,
                                    const Repetition& repetition, const ProgressSink& progress,
                                    const CaptureReport& report, const NoticeSink& notice = {});

}  // namespace harkopix::workflow
