// The texts harkopix prints without touching the bus: the usage (--help), built from the
// option table (command_line.h), the back-end table (gpib/driver_factory.h) and the exit
// codes (exit_codes.h), so that it lists each as it is; the version (--version); and a usage
// error with the pointer to --help. Pure functions; thread-safe.
#pragma once

#include <string>

#include "base/status.h"

namespace harkopix::cli {

std::string usage_text();

// "harkopix 1.0\n", from the project's version.
std::string version_text();

// The error's one line ("harkopix: unknown option '-x'"), with any control byte of what was
// typed shown as '?' (shown_safely), and "Try 'harkopix --help'.".
std::string usage_error_text(const Status& error);

}  // namespace harkopix::cli
