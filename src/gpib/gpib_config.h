// Where the configuration comes from. The command line's --interface, when given, else
// HARKOPIX_GPIB, when set, is the interface (a URI or a VISA resource) and no file is read: it is
// the way out of a broken file, and every other setting keeps its default. Else the first
// configuration file that exists gives all of it: the file named by HARKOPIX_GPIB_CONF (which
// must then exist; set but empty it counts as not set), else the files of config_search_path();
// with none of them, the defaults (interface "ni488", no owned setting set).
// resolve_configuration() is the one place that decides this order.
//
// A configuration file is read only when it is a regular file of at most 64 KiB; its text is
// parsed by parse_config_text() (config_text.h). Every error names the file, and the line
// where there is one, and says what to do. Reads the file system and nothing else; the
// environment comes through the EnvLookup.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/status.h"
#include "gpib/config_text.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {

// The configuration as above; `option` is the command line's --interface, when given. A
// failure names where the bad text came from ("--interface: interface ...", "HARKOPIX_GPIB:
// ...", the file and line). A file may hold the `owned` settings (config_text.h). On failure
// *config is left untouched.
Status resolve_configuration(const EnvLookup& env, const std::optional<std::string>& option,
                             Configuration* config, std::span<const OwnedSetting> owned = {});

// Its interface alone (what the GPIB layer needs to pick a driver).
Status resolve_interface(const EnvLookup& env, const std::optional<std::string>& option,
                         InterfaceChoice* choice, std::span<const OwnedSetting> owned = {});

// The files looked for, in order, when HARKOPIX_GPIB and HARKOPIX_GPIB_CONF are not set, after
// the XDG base directory rules: $XDG_CONFIG_HOME/harkopix/gpib.conf (XDG_CONFIG_HOME unset,
// empty or not an absolute path: $HOME/.config; no HOME: none), then
// DIR/harkopix/gpib.conf for each absolute DIR of the colon-separated $XDG_CONFIG_DIRS
// (unset or empty: /etc/xdg), then /etc/harkopix/gpib.conf. A file appears once.
std::vector<std::string> config_search_path(const EnvLookup& env);

// Reads one configuration file; `*found` is false when the file does not exist (not an error).
// A FIFO, a device or a directory is an error without being read. On failure *config is left
// untouched.
Status read_config_file(const std::string& path, bool* found, Configuration* config,
                        std::span<const OwnedSetting> owned = {});

}  // namespace harkopix::gpib
