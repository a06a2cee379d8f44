#include "gpib/socket_watchdog.h"

#include <sys/socket.h>

#include <algorithm>

#include "base/thread_without_signals.h"

namespace harkopix::gpib {
namespace {

// How often a watched call looks for a stop request: well inside the second it must take.
constexpr std::chrono::milliseconds kLook{40};

}  // namespace

SocketWatchdog::~SocketWatchdog() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SocketWatchdog::watch(int fd, Clock::time_point deadline, bool stoppable) {
  bool idle;
  {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    deadline_ = deadline;
    stop_.reset();
    if (stoppable) stop_.emplace();
    cut_ = Cut::kNone;
    idle = idle_;
  }
  if (!thread_.joinable()) {
    thread_ = thread_without_signals([this] { run(); });
  } else if (idle) {
    // A thread that is looking wakes by itself within kLook and sees the new watch then.
    wake_.notify_one();
  }
}

SocketWatchdog::Cut SocketWatchdog::end() {
  std::lock_guard lock(mutex_);
  fd_ = -1;
  stop_.reset();
  const Cut cut = cut_;
  cut_ = Cut::kNone;
  return cut;
}

void SocketWatchdog::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (fd_ < 0 || cut_ != Cut::kNone) {
      idle_ = true;
      wake_.wait(lock);
      idle_ = false;
      continue;
    }
    const auto now = Clock::now();
    if (stop_ && stop_->stop_requested()) {
      cut_ = Cut::kStop;
    } else if (now >= deadline_) {
      cut_ = Cut::kDeadline;
    } else {
      wake_.wait_until(lock, std::min(deadline_, now + kLook));
      continue;
    }
    // Under the lock: end() cannot return, and the descriptor cannot be closed and reused,
    // before the shutdown is done.
    ::shutdown(fd_, SHUT_RDWR);
  }
}

}  // namespace harkopix::gpib
