/*
 * Draws the status row from two threads, the read's observer and a helper, which share status_,
 * shown_ and the console under one mutex. Each draw moves shown_ forward, and the helper redraws
 * only when a full kTick has passed since then.
 */
#include "workflow/transfer_status_row.h"

#include <utility>

#include "base/thread_without_signals.h"

namespace harkopix::workflow {

using Clock = TransferStatus::Clock;

TransferStatusRow::TransferStatusRow(Console& console, std::string file_name,
                                     Clock::time_point start)
    : console_(console), status_(std::move(file_name), start), shown_(Clock::now()) {
  console_.set_status(status_.text(shown_));
  // The helper takes no signal: they are for the thread that makes the waits.
  helper_ = thread_without_signals([this] { tick(); });
}

void TransferStatusRow::on_progress(std::uint64_t total, std::optional<std::uint64_t> whole) {
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  if (auto text = status_.on_progress(total, whole, now)) {
    console_.set_status(*text);
    shown_ = now;
  }
}

void TransferStatusRow::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // The mutex is released by now: tick() must retake it to leave its wait, so joining while
  // holding it would deadlock.
  wake_.notify_all();
  if (helper_.joinable()) helper_.join();
}

void TransferStatusRow::tick() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const Clock::time_point due = shown_ + kTick;
    if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
    const Clock::time_point now = Clock::now();
    // Drawn at 10.0 s and again by the observer at 10.6 s, the row is next due at 11.6 s, so a
    // wake at 11.0 s waits on.
    if (now < shown_ + kTick) continue;  // the observer drew meanwhile
    console_.set_status(status_.text(now));
    shown_ = now;
  }
}

}  // namespace harkopix::workflow
