// The pseudo-terminal a server plays a serial device on (the Prologix GPIB-USB emulation, the
// scope's RS-232 port): the master side for the server, the path for the program.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "base/status.h"

namespace harkopix::servers {

// Opens a pseudo-terminal: *master its master side (non-blocking, close-on-exec), *path the
// terminal a program opens. The terminal is raw from the start, as a serial port is, at `speed`
// when given; it is opened and closed once, so that the master side reports a hang-up until a
// program opens it. `where` names the port in a failure.
Status open_pty_port(const char* where, std::optional<speed_t> speed, int* master,
                     std::string* path);

// Whether no program has the terminal open (after one did, or since it was made).
bool pty_peer_absent(int master);

}  // namespace harkopix::servers
