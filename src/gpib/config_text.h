// The text of a GPIB configuration file: lines of `name = value`, blank lines and lines that
// start with '#' ignored, a UTF-8 byte-order mark at the start skipped. The settings, each at
// most once:
//   interface = URI or VISA resource   which controller serves board "GPIB0" (required)
// and those that the layers above own (OwnedSetting), which the caller names: their values
// are checked by the caller's function, in the order of the lines, and handed back as written.
// Any other name is an unknown setting. Every error names the file and the line. No file is read
// here (gpib_config.h does that); plain values and functions, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A setting of the file that a layer above owns: its name, a line that sets it for messages
// ("such as interface = sim or NAME = VALUE"), and the check of a value: "" when the value is
// one it takes, else what is wrong and what to write instead.
struct OwnedSetting {
  std::string_view name;  // text of static lifetime
  std::string example;
  std::string (*check)(std::string_view name, std::string_view value);
};

// All that the configuration gives: the interface, and beside it the values of the owned
// settings the file set, by name, in the order of their lines.
struct Configuration {
  InterfaceChoice interface;
  std::vector<std::pair<std::string, std::string>> owned;
};

// Parses the text of the file `file_name` (used only in messages: "<file>:3: unknown setting
// ..."), which may hold the `owned` settings beside the interface. Fails with kInvalid, saying
// what is wrong and what to write instead; on failure *config is left untouched.
Status parse_config_text(std::string_view text, const std::string& file_name, Configuration* config,
                         std::span<const OwnedSetting> owned = {});

}  // namespace harkopix::gpib
