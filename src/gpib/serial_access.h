// Why a serial device could not be opened, in words that say what to do: Linux gives its tty
// devices to a group (dialout on Debian and its kin), and on /dev/ttyACM* ModemManager may
// be probing a new adapter as if it were a modem. Plain functions.
#pragma once

#include <string>

#include "base/status.h"

namespace harkopix::gpib {

// The failure of open() on the serial device `path` with `err`, under `context`. `group` is the
// group a user may join to use the device ("" when none: then the advice is a udev rule).
// Permission names the group and how to join it; a device in use on /dev/ttyACM* names
// ModemManager; anything else is posix_peer_error's.
Status serial_open_error(std::string context, const std::string& path, int err,
                         const std::string& group);

// The name of the group that owns `path` when that group may read and write it and is not
// root's; else "".
std::string owning_group(const std::string& path);

}  // namespace harkopix::gpib
