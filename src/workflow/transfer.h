// One transfer of a hardcopy, for every way to capture one (the menu, the one-shot capture):
// "COPY START" to the scope at a device already identified and set up, the hardcopy received
// (Gpib::ibrdf) under HardcopyCheck's judgement, stored, and the exports wanted made beside the
// stored file (image/exports.h). A transfer that failed after bytes had come says how many
// came; the scope is then cleared (clear_after_transfer) unless a request to stop stands, so
// that it takes the next command. What happens on the way is told to a TransferReport, which
// each way to capture implements for its own place: screen rows, standard error. The waits
// are breakable (BreakableScope) from "COPY START" on. One thread; the report is called on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/status.h"
#include "gpib/gpib.h"
#include "workflow/image/exports.h"

namespace harkopix::workflow {

// One export made beside the stored hardcopy, or why it could not be.
struct ExportResult {
  const ExportFormat* format = nullptr;
  std::filesystem::path path;  // the name it has, or would have had
  Status status;
};

class TransferReport {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~TransferReport() = default;
  // "COPY START" is about to be sent: from `start` on, the scope is waited for.
  virtual void waiting(Clock::time_point start) = 0;
  // The scope took the command: the hardcopy is awaited and received.
  virtual void receiving() {}
  // From the read: the bytes so far and the whole size once the TIFF header tells it.
  virtual void progress(std::uint64_t total, std::optional<std::uint64_t> whole) = 0;
  // The transfer is over, whatever its outcome: `bytes` had come.
  virtual void over(std::uint64_t bytes) = 0;
  // The transfer failed after "COPY START" was taken; before the scope is cleared. A report
  // may take a pending break here (base/stop_request.h): the clear is then still made.
  virtual void failed() {}
  // The waits of the clear after a failed transfer begin and end.
  virtual void clearing(bool /*on*/) {}
  // One export beside the stored hardcopy, made or not.
  virtual void exported(const ExportResult& /*result*/) {}
};

struct TransferRequest {
  int device = -1;
  // Where the hardcopy goes: `file`, replaced only when the whole hardcopy is in it (Gpib::ibrdf),
  // or, when `out` is given, that file the caller created, kept by `keep` once whole: `keep`
  // returns what failed, and the name it was stored under (empty: none, a stream) in *stored.
  std::filesystem::path file;
  AtomicFile* out = nullptr;
  std::function<Status(AtomicFile& out, std::filesystem::path* stored)> keep;

  Exports exports;
  BesideName beside = BesideName::kReplace;
  HardcopyFacts facts;
};

struct TransferResult {
  enum class Stage {
    kAsked,     // "COPY START" was not taken
    kReceived,  // the hardcopy did not come whole
    kKept,      // it came, and could not be kept
    kStored,    // it is stored (or written where `keep` put it)
  };
  Stage stage = Stage::kAsked;
  Status cause;  // unless kStored: the failure as the bus or the file told it
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::duration elapsed{};
  std::filesystem::path stored;       // the file it is stored under; empty for none
  std::vector<ExportResult> exports;  // one for each export wanted, in the table's order

  bool ok() const { return stage == Stage::kStored; }
  // For kReceived: " (N bytes had come)" when bytes had come and the check's own words do not
  // give the count already, else "".
  std::string had_come() const { return had_come_; }

  std::string had_come_;
};

TransferResult transfer_hardcopy(gpib::Gpib& gpib, const TransferRequest& request,
                                 TransferReport& report);

// The last part of every transfer, for a hardcopy that came whole: into request.out (kept by
// request.keep), or already stored in request.file; then the exports wanted beside it, each
// told to the report. `result` holds what the receiving found (bytes, elapsed); its stage
// and cause are set here. The listener (listener.h) receives on its own and ends here too.
TransferResult keep_received(const TransferRequest& request, TransferReport& report,
                             TransferResult result);

}  // namespace harkopix::workflow
