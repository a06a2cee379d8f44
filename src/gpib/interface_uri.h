// InterfaceUri: which controller serves board "GPIB0", as written in HARKOPIX_GPIB or the
// configuration file: "scheme", "scheme:path", "scheme://host[:port][/path]", each optionally
// followed by "?name=value&..." with percent-escapes in the values, such as
// "prologix:/dev/ttyUSB0?baud=115200" or "vxi11://gw:1024/gpib0". Here a URI is only text in
// parts; which schemes there are and what each takes is the back ends' (driver_factory.h,
// backend_settings.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace harkopix::gpib {

struct InterfaceUri {
  std::string text;    // as given, for messages
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string host;  // "" when none
  std::optional<int> port;
  std::string path;  // after the scheme's ':' or after host[:port]; "" when none
  std::vector<std::pair<std::string, std::string>> options;  // decoded, in order

  // The value of the last option of that name, if any.
  std::optional<std::string> option(std::string_view name) const;
  // What every message about this interface names it by: interface "text".
  std::string context() const { return "interface \"" + text + "\""; }

  bool operator==(const InterfaceUri&) const = default;
};

// Fails with kInvalid and a detail that says what is wrong and where ("at character 9: ...").
Status parse_interface_uri(std::string_view text, InterfaceUri* uri);

// Decodes %XX escapes; fails on a '%' not followed by two hexadecimal digits.
Status percent_decode(std::string_view text, std::string* out);

// Rejects any option whose name is not in `known`, naming it and the ones allowed.
Status check_option_names(const InterfaceUri& uri, std::initializer_list<std::string_view> known);

}  // namespace harkopix::gpib
