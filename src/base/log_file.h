// A file a run writes as it goes (the bus trace): created, or emptied when it is there, and
// written in place, so that a crash or a hang leaves every line before it. Only a regular file
// takes it: a symbolic link is followed to the file it names, as a stored hardcopy's is; a
// FIFO, a device, a socket or a directory at the name is refused without being opened for
// writing (a FIFO would block, a terminal would take escape sequences), also when the name is
// replaced by one between the look and the open. Plain functions; thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/status.h"

namespace harkopix {

// Opens `name` for writing into *fd (blocking, close-on-exec), empty. A new file gets mode
// 0644 under the umask; an existing one keeps its mode. `what` names the file for the
// messages ("the trace file"). Fails with the name in the context: kInvalid for a name that is
// not a regular file ("that is a FIFO, ..."), errno's code when it cannot be opened. The
// caller closes *fd.
Status create_log_file(const std::filesystem::path& name, std::string_view what, int* fd);

}  // namespace harkopix
