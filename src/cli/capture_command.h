// The one-shot capture as a command (harkopix --address N, and --count N of them): the flow of
// workflow/repeated_capture.h over the configured interface, its progress on standard error
// (ProgressLine), the name of each stored file on standard output as it is stored, a failure in
// one line on standard error ("capture 2 of 3: ..." in a series), and the exit code
// (exit_codes.h: 1 when any capture of a series failed). SIGINT, SIGTERM and SIGHUP stop it
// (base/stop_signals.h). The console is never used.
#pragma once

#include "cli/configuration.h"

namespace harkopix::cli {

// config.action is kCapture and config.interface is resolved.
int run_capture(const Configuration& config);

}  // namespace harkopix::cli
