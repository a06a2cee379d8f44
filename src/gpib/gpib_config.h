// Where the interface URI comes from, the first of these that gives one: the command line's
// --interface; HARKOPIX_GPIB; the configuration file named by HARKOPIX_GPIB_CONF, else
// ~/.config/harkopix/gpib.conf, else /etc/harkopix/gpib.conf, the first that exists; else
// "ni488". resolve_interface() is the one place that decides this order.
//
// A configuration file is read only when it is a regular file of at most 64 KiB; its text is
// parsed by parse_config_text() (config_text.h). Every error names the file, and the line
// where there is one, and says what to do.
#pragma once

#include <optional>
#include <string>

#include "base/environment.h"
#include "base/status.h"
#include "gpib/config_text.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {

// `option` is the command line's --interface, when given; no file is read then. A failure
// names where the bad URI came from ("--interface: interface ...", "HARKOPIX_GPIB: ...", the
// file and line).
Status resolve_interface(const EnvLookup& env, const std::optional<std::string>& option,
                         InterfaceChoice* choice);

// Reads one configuration file; `*found` is false when the file does not exist (not an error).
// A FIFO, a device or a directory is an error without being read. On failure *choice is left
// untouched.
Status read_config_file(const std::string& path, bool* found, InterfaceChoice* choice);

}  // namespace harkopix::gpib
