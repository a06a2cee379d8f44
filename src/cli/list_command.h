// The instrument list as a command (harkopix --list): the flow of workflow/instrument_list.h
// over the configured interface, one line "ADDRESS: REPLY" on standard output per instrument
// that answers (the reply in code-page-437 glyphs, or '?' outside a UTF-8 locale, so that no
// reply reaches the terminal as control bytes), the address being asked as progress on
// standard error, a failure in one line there, and the exit code: 0 when an instrument
// answered, 3 when none did (exit_codes.h). The console is never used.
#pragma once

#include <string>

#include "cli/configuration.h"
#include "workflow/instrument_list.h"

namespace harkopix::cli {

// config.action is kList and config.interface is resolved.
int run_list(const Configuration& config);

// The line for one reply.
std::string list_line(const workflow::ListedReply& reply, bool utf8);

}  // namespace harkopix::cli
