#include "cli/exit_codes.h"

namespace harkopix::cli {
namespace {

constexpr ExitCodeRow kExitCodes[] = {
    {kExitDone, "stored (-l: an instrument answered)"},
    {kExitFailed,
     "the capture failed: nothing stored, an earlier file unchanged\n(--count: one or more failed, "
     "the others stored)"},
    {kExitUsage, "usage or configuration error"},
    {kExitNotReached, "interface or scope not reached, or no 11K/CSA scope\n(-l: none answered)"},
    {kExitInterrupted, "interrupted (Ctrl-C, SIGINT): nothing stored"},
    {kExitTerminated, "ended by SIGTERM (129: SIGHUP): nothing stored"},
};

}  // namespace

std::span<const ExitCodeRow> exit_code_table() { return kExitCodes; }

int exit_code(workflow::Outcome outcome, int termination_signal) {
  switch (outcome) {
    case workflow::Outcome::kDone:
      return kExitDone;
    case workflow::Outcome::kFailed:
      return kExitFailed;
    case workflow::Outcome::kNotReached:
      return kExitNotReached;
    case workflow::Outcome::kStopped:
      return termination_signal != 0 ? 128 + termination_signal : kExitInterrupted;
  }
  return kExitFailed;
}

}  // namespace harkopix::cli
