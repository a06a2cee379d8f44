/*
 * Maps the outcome of a command-line run to the process's exit status, and holds the table of
 * those statuses with the wording the help prints for each.
 */
#include "cli/exit_codes.h"

namespace harkopix::cli {
namespace {

// Each '\n' in a meaning starts a new row in the help's second column. Nothing wraps these texts
// later, so the breaks have to be placed by hand.
constexpr ExitCodeRow kExitCodes[] = {
    {kExitDone, "stored (-l: an instrument answered; --listen: --count N stored)"},
    {kExitFailed,
     "the capture failed: nothing stored, an earlier file unchanged\n(--count: one or more failed, "
     "the others stored; --listen: it could not\ngo on, those stored before stay)"},
    {kExitUsage, "usage or configuration error, or an interface that cannot listen"},
    {kExitNotReached, "interface or scope not reached, or no 11K/CSA scope\n(-l: none answered)"},
    {kExitInterrupted,
     "interrupted (Ctrl-C, SIGINT): nothing stored (--listen: the hardcopy\ncoming in then)"},
    {kExitTerminated,
     "ended by SIGTERM (129: SIGHUP): nothing stored (--listen: the hardcopy\ncoming in then)"},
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
  // The switch has no default, so a compiler can warn about an Outcome without a case; a value
  // outside the enumerators ends as a failure.
  return kExitFailed;
}

}  // namespace harkopix::cli
