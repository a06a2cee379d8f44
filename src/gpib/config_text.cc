/*
 * Reads `name = value` lines into a Configuration and stops at the first line it cannot accept.
 * Each line is cut off the front of the text, trimmed, split at '=' and matched to a numbered
 * setting; the interface goes to parse_interface and the others to their owner's check function.
 * Results gather in a local object that replaces the caller's only once the whole text has passed.
 */
#include "gpib/config_text.h"

#include <vector>

#include "gpib/visa_resource.h"

namespace harkopix::gpib {
namespace {

// Left in place, these bytes would become part of the first line and spoil its setting name.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

constexpr std::string_view kInterface = "interface";

// "interface", "interface and a", "interface, a and b".
std::string setting_names(std::span<const OwnedSetting> owned) {
  std::string names(kInterface);
  for (std::size_t i = 0; i < owned.size(); ++i)
    names += (i + 1 == owned.size() ? " and " : ", ") + std::string(owned[i].name);
  return names;
}

}  // namespace

Status parse_config_text(std::string_view text, const std::string& file_name, Configuration* config,
                         std::span<const OwnedSetting> owned) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return Status::invalid(file_name + ":1", "the file is UTF-16 text; save it as UTF-8");

  Configuration parsed;
  // The line each setting was set on: the interface first, then the owned ones in order.
  std::vector<int> set_on_line(owned.size() + 1, 0);
  int number = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline is still read, and a newline at the very end adds no empty
    // line after it.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++number;
    const std::string where = file_name + ":" + std::to_string(number);
    // Done before the length test, so a line of 4096 bytes passes with either kind of line end.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kConfigMaxLineBytes)
      return Status::invalid(where, "the line is longer than " +
                                        std::to_string(kConfigMaxLineBytes) +
                                        " bytes; a setting is one short line");

    const std::string_view t = trim(line);
    // A '#' starts a comment only at the front of a line; after a value it is part of the value.
    if (t.empty() || t.front() == '#') continue;
    // The first '=' splits the line, so a value may hold more of them: "a = b=c" gives "b=c".
    const auto eq = t.find('=');
    if (eq == std::string_view::npos)
      return Status::invalid(
          where,
          "expected a line of the form 'name = value', such as "
          "interface = sim" +
              (owned.empty() ? std::string() : " or " + std::string(owned[0].example)));
    const std::string_view name = trim(t.substr(0, eq));
    const std::string_view value = trim(t.substr(eq + 1));
    // Slot 0 is the interface and slot i + 1 is owned[i]: a match at owned[1] becomes 2, and its
    // check is found again at setting - 1.
    std::size_t setting = 0;
    if (name != kInterface) {
      while (setting < owned.size() && owned[setting].name != name) ++setting;
      if (setting == owned.size())
        return Status::invalid(where, "unknown setting \"" + std::string(name) +
                                          "\" (the settings are " + setting_names(owned) + ")");
      ++setting;
    }
    // Lines count from 1, so 0 can mean not set yet.
    if (set_on_line[setting] != 0)
      return Status::invalid(where, std::string(name) + " is set again (first set on line " +
                                        std::to_string(set_on_line[setting]) +
                                        "); keep one of the two");
    set_on_line[setting] = number;

    if (setting == 0) {
      if (value.empty())
        return Status::invalid(
            where,
            "no URI after 'interface ='; write one, such as interface = prologix:/dev/ttyUSB0");
      InterfaceChoice& c = parsed.interface;
      Status s = parse_interface(value, &c.uri, &c.address);
      if (!s.is_ok()) return Status::invalid(where, s.message());
      c.origin = where;
    } else {
      // An empty value is passed on too; whether it is allowed is up to the owner's check.
      const std::string wrong = owned[setting - 1].check(name, value);
      if (!wrong.empty()) return Status::invalid(where, wrong);
      parsed.owned.emplace_back(name, value);
    }
  }
  if (set_on_line[0] == 0)
    return Status::invalid(
        file_name, "no 'interface = URI' line; add one, such as interface = prologix:/dev/ttyUSB0");
  *config = std::move(parsed);
  return Status::ok();
}

}  // namespace harkopix::gpib
