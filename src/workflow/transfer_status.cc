/*
 * Turns a transfer's byte counts and clock times into the wording of its status row. on_progress()
 * stores the latest counts and decides whether a text is due; text() builds one from the stored
 * state without changing it. The class takes no lock, so callers on several threads must serialize
 * their calls.
 */
#include "workflow/transfer_status.h"

#include <algorithm>
#include <cstdio>

namespace harkopix::workflow {

std::string format_bytes(std::uint64_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024ull * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  }
  return buf;
}

// Fractions of a second are cut off and a negative span shows as 0:00; 3723 s gives 1:02:03.
std::string format_duration(std::chrono::steady_clock::duration d) {
  long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 0) s = 0;
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

TransferStatus::TransferStatus(std::string file_name, Clock::time_point start)
    : file_name_(std::move(file_name)), start_(start) {}

std::optional<std::string> TransferStatus::on_progress(std::uint64_t total,
                                                       std::optional<std::uint64_t> whole,
                                                       Clock::time_point now) {
  // Stored before the interval check, so text() has the newest counts even when this call returns
  // nothing.
  received_ = total;
  whole_ = whole;
  if (updated_ && now - last_update_ < kUpdateInterval) return std::nullopt;
  updated_ = true;
  last_update_ = now;
  return text(now);
}

std::string TransferStatus::text(Clock::time_point now) const {
  if (received_ == 0) {
    const long long waited = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::seconds>(now - start_).count());
    return "Waiting for " + file_name_ + " from the scope: " + std::to_string(waited) + " s";
  }
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The average since start_, waiting included, not the current speed: 1 MiB after 4 s is 256
  // KiB/s, and with 3 MiB expected the remaining 2 MiB give 8 s left.
  const double rate = seconds > 0 ? static_cast<double>(received_) / seconds : 0;
  std::string t = "Receiving " + file_name_ + ": " + format_bytes(received_);
  const std::optional<std::uint64_t>& whole = whole_;
  // A whole size below what has already come is ignored. The percentage is cut, not rounded: 999
  // of 1000 bytes shows 99%.
  if (whole && *whole >= received_ && *whole > 0) {
    const int percent =
        static_cast<int>(100.0 * static_cast<double>(received_) / static_cast<double>(*whole));
    t += " of " + format_bytes(*whole) + " (" + std::to_string(percent) + "%)";
  }
  t += ", " + format_bytes(static_cast<std::uint64_t>(rate)) + "/s, " +
       format_duration(now - start_);
  if (whole && *whole > received_ && rate > 0) {
    const double left = static_cast<double>(*whole - received_) / rate;
    t += ", " +
         format_duration(
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(left))) +
         " left";
  }
  return t;
}

}  // namespace harkopix::workflow
