// The exit codes of harkopix, one row each in a table that --help lists, and the code each
// outcome of a run from the command line ends with. The interactive program ends with 0 on
// every way out. Constants and pure functions; thread-safe.
#pragma once

#include <span>
#include <string_view>

#include "workflow/outcome.h"

namespace harkopix::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotReached = 3;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT
inline constexpr int kExitTerminated = 143;   // 128 + SIGTERM

struct ExitCodeRow {
  int code;
  std::string_view meaning;  // lines of at most 70 characters
};

// Every exit code, in order.
std::span<const ExitCodeRow> exit_code_table();

// kDone 0, kFailed 1, kNotReached 3, kStopped 128 + the signal of a termination (143 for
// SIGTERM, 129 for SIGHUP), else 130 (a break, SIGINT).
int exit_code(workflow::Outcome outcome, int termination_signal);

}  // namespace harkopix::cli
