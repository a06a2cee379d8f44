// Where the interface URI comes from: HARKOPIX_GPIB when it is set; else the configuration
// file named by HARKOPIX_GPIB_CONF, else ~/.config/harkopix/gpib.conf, else
// /etc/harkopix/gpib.conf, the first that exists; else "ni488".
//
// The file holds lines of `name = value`; blank lines and lines starting with '#' are ignored.
// The one setting is `interface`, an interface URI. Every error names the file and the line.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/status.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// Where the URI was found, for messages: "HARKOPIX_GPIB", "/etc/harkopix/gpib.conf:3" or
// "default".
struct InterfaceChoice {
  InterfaceUri uri;
  std::string origin;
};

Status resolve_interface(const EnvLookup& env, InterfaceChoice* choice);

// Reads one configuration file; `*found` is false when the file does not exist (not an error).
Status read_config_file(const std::string& path, bool* found, InterfaceChoice* choice);

}  // namespace harkopix::gpib
