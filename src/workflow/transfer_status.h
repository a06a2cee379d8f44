// The status row during a transfer: from "COPY START" until the first byte, how long the scope
// has been waited for; then bytes received, rate and time while the hardcopy comes in, with
// percentage and time left once the whole size is known (from the TIFF header that has
// arrived). Texts only: the caller puts them on row 25.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace harkopix::workflow {

// "1.5 KiB", "12.0 MiB", "980 B".
std::string format_bytes(std::uint64_t bytes);
// "0:07", "1:02:03".
std::string format_duration(std::chrono::steady_clock::duration d);

class TransferStatus {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kUpdateInterval = std::chrono::milliseconds(250);

  TransferStatus(std::string file_name, Clock::time_point start);

  // Takes the bytes received so far and the whole size when known; returns a new status text
  // when one is due (at most every kUpdateInterval), else nothing.
  std::optional<std::string> on_progress(std::uint64_t total, std::optional<std::uint64_t> whole,
                                         Clock::time_point now);
  // The text for the state at `now`, due or not: "Waiting for SCOPE1.TIF from the scope: 3 s"
  // while no byte has come, else the progress.
  std::string text(Clock::time_point now) const;

  std::uint64_t received() const { return received_; }

 private:
  std::string file_name_;
  Clock::time_point start_;
  Clock::time_point last_update_{};
  bool updated_ = false;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> whole_;
};

}  // namespace harkopix::workflow
