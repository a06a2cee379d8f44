// The text of a GPIB configuration file: lines of `name = value`, blank lines and lines that
// start with '#' ignored, a UTF-8 byte-order mark at the start skipped. The settings, each at
// most once:
//   interface = URI or VISA resource   which controller serves board "GPIB0" (required)
//   png = yes | no                     a PNG of each hardcopy beside its TIFF (default no)
// Every error names the file and the line. No file is read here (gpib_config.h does that);
// plain values and functions, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {

// The most a configuration file may hold, and the most one of its lines may hold (the line
// end not counted). Longer is an error: such a file is not a configuration file.
inline constexpr std::size_t kConfigMaxBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kConfigMaxLineBytes = 4096;

// The interface and where it was found, for messages: "--interface", "HARKOPIX_GPIB",
// "/etc/harkopix/gpib.conf:3" or "default".
struct InterfaceChoice {
  InterfaceUri uri;
  // The GPIB address a VISA resource names (GPIB0::7::INSTR), none for a URI. The interactive
  // program asks for the address all the same; a one-shot capture takes it as its default.
  std::optional<int> address;
  std::string origin;
};

// All that the configuration gives: the interface, and beside it what the workflow does with
// each hardcopy it stores.
struct Configuration {
  InterfaceChoice interface;
  bool png = false;  // png = yes: a PNG of each hardcopy beside its TIFF
};

// Parses the text of the file `file_name` (used only in messages: "<file>:3: unknown setting
// ..."). Fails with kInvalid, saying what is wrong and what to write instead; on failure
// *config is left untouched.
Status parse_config_text(std::string_view text, const std::string& file_name,
                         Configuration* config);

}  // namespace harkopix::gpib
