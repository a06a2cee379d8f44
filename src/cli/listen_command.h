// The listener as a command (harkopix --listen): the flow of workflow/listener.h over the
// configured interface, which is put into listen-only mode before it is opened (one that cannot
// listen so is refused at once, as a configuration error). Standard output gets each stored
// file's name (and its exports') as it is stored; standard error the progress when it is a
// terminal (ProgressLine: "waiting for a hardcopy from the scope", then bytes and rate), the
// bytes skipped, each hardcopy that was not stored and why, and how the listening ended.
// SIGINT, SIGTERM and SIGHUP stop it (base/stop_signals.h). The console is never used.
#pragma once

#include "cli/configuration.h"

namespace harkopix::cli {

// config.action is kListen and config.interface is resolved.
int run_listen(const Configuration& config);

}  // namespace harkopix::cli
