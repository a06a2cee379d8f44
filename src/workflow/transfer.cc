#include "workflow/transfer.h"

#include <utility>

#include "base/stop_request.h"
#include "workflow/image/hardcopy_check.h"
#include "workflow/scope_link.h"

namespace harkopix::workflow {

TransferResult transfer_hardcopy(gpib::Gpib& gpib, const TransferRequest& request,
                                 TransferReport& report) {
  TransferResult result;
  const auto start = TransferReport::Clock::now();
  report.waiting(start);
  const gpib::IbResult written = gpib.ibwrt(request.device, "COPY START");
  if (written.failed()) {
    report.over(0);
    result.cause = written.cause;
    return result;
  }

  HardcopyCheck check;
  gpib::IbResult received;
  {
    const BreakableScope breakable;
    report.receiving();
    const gpib::BlockObserver observer = [&](std::span<const std::uint8_t>, std::uint64_t total) {
      report.progress(total, check.expected_size());
    };
    received = request.out ? gpib.ibrdf(request.device, *request.out, observer, &check)
                           : gpib.ibrdf(request.device, request.file, observer, &check);
    result.elapsed = TransferReport::Clock::now() - start;
    result.bytes = received.ibcnt > 0 ? static_cast<std::uint64_t>(received.ibcnt) : 0;
    report.over(result.bytes);
  }

  if (received.failed()) {
    result.stage = TransferResult::Stage::kReceived;
    result.cause = received.cause;
    // The check's own words give the count; a failed transfer gets it added.
    if (result.bytes > 0 && !check.rejected())
      result.had_come_ = " (" + std::to_string(result.bytes) + " bytes had come)";
    report.failed();
    // A scope stopped in the middle of its message is still talking: cleared, but not for a
    // run told to stop (a second Ctrl-C cuts the clear short).
    if (!stop_requested()) {
      const BreakableScope breakable;
      report.clearing(true);
      clear_after_transfer(gpib, request.device);
      report.clearing(false);
    }
    return result;
  }

  return keep_received(request, report, std::move(result));
}

TransferResult keep_received(const TransferRequest& request, TransferReport& report,
                             TransferResult result) {
  if (request.out) {
    Status kept = request.keep ? request.keep(*request.out, &result.stored)
                               : Status::internal("storing the hardcopy", "nothing keeps it");
    if (!kept.is_ok()) {
      result.stage = TransferResult::Stage::kKept;
      result.cause = std::move(kept);
      return result;
    }
  } else {
    result.stored = request.file;
  }
  result.stage = TransferResult::Stage::kStored;
  result.cause = Status::ok();
  if (result.stored.empty()) return result;

  // The exports beside it: one that cannot be made is told, and the hardcopy stays stored.
  for (std::size_t row = 0; row < kExportCount; ++row) {
    if (!request.exports.test(row)) continue;
    ExportResult made;
    made.format = &kExportFormats[row];
    made.status = made.format->write(result.stored, request.facts, &made.path, request.beside);
    report.exported(made);
    result.exports.push_back(std::move(made));
  }
  return result;
}

}  // namespace harkopix::workflow
