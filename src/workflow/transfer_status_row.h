// TransferStatusRow: row 25 during one transfer, from "COPY START" on. The observer of the read
// gives it the bytes as they come; between them a helper thread keeps the row's time current,
// about once a second, so that a scope that has not begun to send shows how long it has been
// waited for, and a stalled one how long it has stalled. The row shows this transfer only.
// While one is alive, the console is touched only through it (the helper draws too): the
// caller makes no other console call until it is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console/console.h"
#include "workflow/transfer_status.h"

namespace harkopix::workflow {

class TransferStatusRow {
 public:
  static constexpr auto kTick = std::chrono::seconds(1);

  // Shows the waiting at once and starts the helper.
  TransferStatusRow(Console& console, std::string file_name,
                    TransferStatus::Clock::time_point start);
  ~TransferStatusRow() { stop(); }
  TransferStatusRow(const TransferStatusRow&) = delete;
  TransferStatusRow& operator=(const TransferStatusRow&) = delete;

  // From the read's observer: the bytes so far and the whole size when known.
  void on_progress(std::uint64_t total, std::optional<std::uint64_t> whole);
  // Ends the helper; the row keeps what it shows until the caller sets another.
  void stop();

 private:
  void tick();

  Console& console_;
  std::mutex mutex_;
  std::condition_variable wake_;
  TransferStatus status_;
  TransferStatus::Clock::time_point shown_;  // when the row was last drawn
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace harkopix::workflow
