#include "gpib/config_text.h"

#include "gpib/visa_resource.h"

namespace harkopix::gpib {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The settings a file may hold, in the order messages name them.
enum Setting { kInterface, kPng, kSettings };
constexpr std::string_view kNames[kSettings] = {"interface", "png"};

}  // namespace

Status parse_config_text(std::string_view text, const std::string& file_name,
                         Configuration* config) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return Status::invalid(file_name + ":1", "the file is UTF-16 text; save it as UTF-8");

  Configuration parsed;
  int set_on_line[kSettings] = {};
  int number = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++number;
    const std::string where = file_name + ":" + std::to_string(number);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kConfigMaxLineBytes)
      return Status::invalid(where, "the line is longer than " +
                                        std::to_string(kConfigMaxLineBytes) +
                                        " bytes; a setting is one short line");

    const std::string_view t = trim(line);
    if (t.empty() || t.front() == '#') continue;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos)
      return Status::invalid(
          where,
          "expected a line of the form 'name = value', such as interface = sim or png = yes");
    const std::string_view name = trim(t.substr(0, eq));
    const std::string_view value = trim(t.substr(eq + 1));
    int setting = 0;
    while (setting < kSettings && kNames[setting] != name) ++setting;
    if (setting == kSettings)
      return Status::invalid(where, "unknown setting \"" + std::string(name) +
                                        "\" (the settings are interface and png)");
    if (set_on_line[setting] != 0)
      return Status::invalid(where, std::string(name) + " is set again (first set on line " +
                                        std::to_string(set_on_line[setting]) +
                                        "); keep one of the two");
    set_on_line[setting] = number;

    if (setting == kInterface) {
      if (value.empty())
        return Status::invalid(
            where,
            "no URI after 'interface ='; write one, such as interface = prologix:/dev/ttyUSB0");
      InterfaceChoice& c = parsed.interface;
      Status s = parse_interface(value, &c.uri, &c.address);
      if (!s.is_ok()) return Status::invalid(where, s.message());
      c.origin = where;
    } else if (value == "yes" || value == "no") {
      parsed.png = value == "yes";
    } else {
      return Status::invalid(where, value.empty()
                                        ? std::string("no value after 'png ='; write png = yes "
                                                      "or png = no")
                                        : "png is yes or no, not \"" + std::string(value) + "\"");
    }
  }
  if (set_on_line[kInterface] == 0)
    return Status::invalid(
        file_name, "no 'interface = URI' line; add one, such as interface = prologix:/dev/ttyUSB0");
  *config = std::move(parsed);
  return Status::ok();
}

}  // namespace harkopix::gpib
