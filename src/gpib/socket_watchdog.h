// SocketWatchdog: an end for blocking calls on a socket made inside a library that cannot be
// told to give up. libtirpc's clnt_call is the case in point: its time-out starts again with
// every byte that arrives, and it runs with every signal blocked, so neither a deadline nor a
// signal handler ends it. While a call is watched, a helper thread shuts the socket down
// (shutdown(SHUT_RDWR)) when the call's deadline passes or, for a call that may be stopped,
// when a stop is requested (base/stop_request.h: the flags, or a stop signal left pending
// because the calling thread blocks it). The call then returns with a failure, and the
// connection is spent: the caller makes a new one for its next call.
//
// The helper thread starts at the first watch and ends with the watchdog. It blocks every
// signal, so that it never takes one meant for the program's main thread, and only looks at
// the pending ones. watch() and end() are called from one thread, one call at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/stop_request.h"

namespace harkopix::gpib {

class SocketWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Cut { kNone, kDeadline, kStop };

  SocketWatchdog() = default;
  ~SocketWatchdog();
  SocketWatchdog(const SocketWatchdog&) = delete;
  SocketWatchdog& operator=(const SocketWatchdog&) = delete;

  // Watches `fd` from now until end(): shut down at `deadline`, or within a few hundredths of
  // a second of a stop request when `stoppable` (whether a break counts is taken from the
  // calling thread now). A watch that follows another at once is not told to the thread,
  // which finds it at its next look: its deadline may then pass by up to those hundredths.
  void watch(int fd, Clock::time_point deadline, bool stoppable);
  // Ends the watch; after it the socket is not touched. Says whether and why it was shut down.
  Cut end();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool quit_ = false;
  int fd_ = -1;  // -1 when nothing is watched
  Clock::time_point deadline_;
  std::optional<StopProbe> stop_;
  Cut cut_ = Cut::kNone;
  bool idle_ = true;  // the thread waits for a watch without a time limit
};

}  // namespace harkopix::gpib
