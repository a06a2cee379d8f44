#include "gpib/gpib_config.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/posix_error.h"

namespace harkopix::gpib {
namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

Status read_config_file(const std::string& path, bool* found, InterfaceChoice* choice) {
  std::ifstream in(path);
  *found = false;
  if (!in) {
    if (errno == ENOENT) return Status::ok();
    return posix_error("reading the GPIB configuration " + path);
  }
  *found = true;
  std::string line;
  int number = 0;
  int interface_line = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number);
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos)
      return Status::invalid(where, "expected a line of the form 'interface = URI'");
    const std::string name = trim(t.substr(0, eq));
    const std::string value = trim(t.substr(eq + 1));
    if (name != "interface")
      return Status::invalid(where,
                             "unknown setting \"" + name + "\" (the one setting is interface)");
    if (interface_line != 0)
      return Status::invalid(where, "interface is set again (first set on line " +
                                        std::to_string(interface_line) + ")");
    Status s = parse_interface_uri(value, &choice->uri);
    if (!s.is_ok()) return Status::invalid(where, s.message());
    interface_line = number;
    choice->origin = where;
  }
  if (in.bad()) return posix_error("reading the GPIB configuration " + path);
  if (interface_line == 0) return Status::invalid(path, "no 'interface = URI' line");
  return Status::ok();
}

Status resolve_interface(const EnvLookup& env, InterfaceChoice* choice) {
  if (auto uri = env("HARKOPIX_GPIB")) {
    Status s = parse_interface_uri(*uri, &choice->uri);
    if (!s.is_ok()) return s.within("HARKOPIX_GPIB");
    choice->origin = "HARKOPIX_GPIB";
    return Status::ok();
  }
  std::vector<std::string> files;
  if (auto named = env("HARKOPIX_GPIB_CONF")) {
    // A file named on purpose must exist.
    bool found = false;
    Status s = read_config_file(*named, &found, choice);
    if (!s.is_ok()) return s;
    if (!found)
      return Status::not_found("HARKOPIX_GPIB_CONF", "the file " + *named + " does not exist");
    return Status::ok();
  }
  if (auto home = env("HOME"); home && !home->empty())
    files.push_back(*home + "/.config/harkopix/gpib.conf");
  files.push_back("/etc/harkopix/gpib.conf");
  for (const auto& f : files) {
    bool found = false;
    Status s = read_config_file(f, &found, choice);
    if (!s.is_ok()) return s;
    if (found) return Status::ok();
  }
  Status s = parse_interface_uri("ni488", &choice->uri);
  choice->origin = "default";
  return s;
}

}  // namespace harkopix::gpib
