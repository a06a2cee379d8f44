// The listener, run from the command line (--listen): stores each hardcopy the scope sends on
// its own (its front-panel HARDCOPY button), without asking for it, until `count` are stored or a
// request to stop. The interface listens unaddressed (gpib::Gpib::listen_only, set by the caller
// before the first find); an interface that reaches one instrument of its own (the scope's RS-232
// port) is asked "id?" first for the names, and a bus (an adapter in listen-only mode) is not
// addressed at all.
//
// What comes is one stream of bytes. Each hardcopy starts at a TIFF signature ("II*\0" or
// "MM\0*") and ends at the extent its header describes, judged as every transfer's
// (HardcopyCheck); the bytes before a signature are skipped and counted, line ends apart (the
// framing a serial port puts after a hardcopy). A hardcopy that reached its extent is stored
// once its end is sure: the adapter's mark of EOI right there, the next signature, or a quiet
// line; bytes that run on past the extent by more than the one-shot's margin with none of these
// are a talker that does not stop, and end the listening without storing it. A hardcopy cut
// short by silence (`silence`) or a stop is never stored, and the listening goes on (but for
// the stop). Each stored hardcopy takes the transfer's end (transfer.h: keep_received): the
// safe save under an automatic name of its own (hardcopy_name.h; -2, -3, ... when taken) in
// `directory`, and the exports. Everything is told to a ListenReport as it happens. One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/status.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "workflow/image/exports.h"
#include "workflow/outcome.h"
#include "workflow/transfer.h"

namespace harkopix::workflow {

// The range of the device time-out a command line may set (seconds).
inline constexpr double kMinTimeoutSeconds = 0.1;
inline constexpr double kMaxTimeoutSeconds = 1000;

// The first part of a hardcopy's name when the scope gave no model.
inline constexpr std::string_view kUnknownModel = "HARDCOPY";

struct ListenRequest {
  int count = 0;                    // stop after this many are stored; 0: until a stop
  std::filesystem::path directory;  // where they go; empty: the current directory
  // The longest silence inside a hardcopy; a hardcopy is cut there. Also the device time-out
  // of the identification (as an NI-488 code).
  std::chrono::milliseconds silence{100000};
  int timeout_code = gpib::T100s;
  Exports exports;             // made beside each stored hardcopy
  std::string interface_text;  // the interface as configured, for the exports to tell
  // The wall clock for the automatic names (its local time); nullptr: the system's.
  std::time_t (*clock)() = nullptr;
};

// What a listener tells as it goes; the TransferReport part is each hardcopy's own, from its
// signature (waiting) to its end (over), and its exports.
class ListenReport : public TransferReport {
 public:
  // Waiting for the next hardcopy (at the start, and after each one).
  virtual void awaiting() = 0;
  // `bytes` came that were not part of a hardcopy: told before the hardcopy that follows
  // them, and at the end.
  virtual void skipped(std::uint64_t bytes) = 0;
  // A hardcopy was stored (result.stored; its exports follow in result.exports).
  virtual void stored(const TransferResult& result) = 0;
  // A hardcopy was not stored: why, and what is left.
  virtual void not_stored(const Status& cause) = 0;
};

struct ListenResult {
  // kDone: `count` stored; kStopped: a request to stop ended it; kNotReached: the interface
  // could not be opened; kFailed: the listening could not go on (a talker that does not stop,
  // a failure of the interface), `cause` says why.
  Outcome outcome = Outcome::kFailed;
  Status cause;
  std::string model;  // as the scope named itself, when it did
  int stored = 0;
  int lost = 0;               // hardcopies that began and were not stored
  std::uint64_t skipped = 0;  // bytes that were not part of any hardcopy (line ends apart)
};

ListenResult listen_for_hardcopies(gpib::Gpib& gpib, const ListenRequest& request,
                                   ListenReport& report);

}  // namespace harkopix::workflow
