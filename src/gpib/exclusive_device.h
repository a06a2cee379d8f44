// A serial device (an adapter's /dev/ttyUSB0, the scope's own port, a pseudo-terminal) opened
// for this program alone: an exclusive flock(2), as serial programs lock a device, keeps out
// the programs that look for it (root's included), and TIOCEXCL makes further opens of the tty
// fail with EBUSY (root excepted). A device that another program holds is told with that
// program, found in /proc: "/dev/ttyUSB0 is in use by process 1234 (harkopix); ...". Plain
// functions; thread-safe.
#pragma once

#include <string>

#include "base/status.h"

namespace harkopix::gpib {

// Opens `path` with `flags` (the caller's: O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, say) for
// this program alone and sets *fd. A failure is told under `context` and says what to do: a
// device in use names the process that holds it, the others are serial_open_error()'s
// (serial_access.h). A device that is no tty gets the lock alone; the caller's termios calls
// tell that it is none.
Status open_exclusive_device(const std::string& path, int flags, const std::string& context,
                             int* fd);

// Closes a descriptor that open_exclusive_device() gave, letting the tty's exclusive mode go
// first: it belongs to the tty, not the descriptor, and would outlast the close while another
// descriptor of the tty stays open (as the server of a pseudo-terminal may keep one).
void close_exclusive_device(int fd);

// The process other than this one that holds `path` locked (/proc/locks) or, failing that,
// open (/proc/PID/fd): "process 1234 (harkopix)"; "" when none can be found (a process of
// another user hides its descriptors).
std::string device_holder(const std::string& path);

}  // namespace harkopix::gpib
