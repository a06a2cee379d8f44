// The one-shot capture as a command (harkopix --address N): the flow of workflow/one_shot.h
// over the configured interface, its progress on standard error (ProgressLine), the name of
// the stored file on standard output, a failure in one line on standard error, and the exit
// code (exit_codes.h). SIGINT, SIGTERM and SIGHUP stop it (base/stop_signals.h). The console
// is never used.
#pragma once

#include "cli/configuration.h"

namespace harkopix::cli {

// config.action is kCapture and config.interface is resolved.
int run_capture(const Configuration& config);

}  // namespace harkopix::cli
