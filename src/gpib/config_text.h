// The text of a GPIB configuration file: lines of `name = value`, blank lines and lines that
// start with '#' ignored, a UTF-8 byte-order mark at the start skipped. The one setting is
// `interface`, an interface URI, and it is set once. Every error names the file and the line.
// No file is read here (gpib_config.h does that); plain functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {

// The most a configuration file may hold, and the most one of its lines may hold (the line
// end not counted). Longer is an error: such a file is not a configuration file.
inline constexpr std::size_t kConfigMaxBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kConfigMaxLineBytes = 4096;

// Where the URI was found, for messages: "--interface", "HARKOPIX_GPIB",
// "/etc/harkopix/gpib.conf:3" or "default".
struct InterfaceChoice {
  InterfaceUri uri;
  std::string origin;
};

// Parses the text of the file `file_name` (used only in messages: "<file>:3: unknown setting
// ..."). Fails with kInvalid, saying what is wrong and what to write instead; on failure
// *choice is left untouched.
Status parse_config_text(std::string_view text, const std::string& file_name,
                         InterfaceChoice* choice);

}  // namespace harkopix::gpib
