// The status row during a transfer and after it: bytes received, rate and time while the
// hardcopy comes in (with percentage and time left once the TIFF header that has arrived tells
// the whole size), and the outcome that the menu screen keeps showing. Texts only: the caller
// puts them on row 25.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "workflow/tiff_size_probe.h"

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

  // Takes the next block; returns a new status text when one is due (at most every
  // kUpdateInterval), else nothing. The bytes are only looked at.
  std::optional<std::string> on_block(std::span<const std::uint8_t> block, std::uint64_t total,
                                      Clock::time_point now);
  // The text for the state at `now`, due or not.
  std::string text(Clock::time_point now) const;

  std::uint64_t received() const { return received_; }
  std::optional<std::uint64_t> expected() const { return probe_.expected_size(); }

 private:
  std::string file_name_;
  Clock::time_point start_;
  Clock::time_point last_update_{};
  bool updated_ = false;
  std::uint64_t received_ = 0;
  TiffSizeProbe probe_;
};

}  // namespace harkopix::workflow
