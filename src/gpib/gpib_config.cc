#include "gpib/gpib_config.h"

#include <vector>

#include "base/regular_file.h"

namespace harkopix::gpib {

Status read_config_file(const std::string& path, bool* found, InterfaceChoice* choice) {
  *found = false;
  std::string text;
  Status s = read_regular_file(path, kConfigMaxBytes, &text);
  if (s.code() == Status::Code::kNotFound) return Status::ok();
  *found = true;
  if (!s.is_ok()) {
    // HARKOPIX_GPIB wins over every file: the way out when the file cannot be mended at once.
    std::string what_to_do = "; check the file (or set HARKOPIX_GPIB)";
    if (s.code() == Status::Code::kInvalid)
      what_to_do = "; the configuration must be a regular text file of at most " +
                   std::to_string(kConfigMaxBytes / 1024) + " KiB (or set HARKOPIX_GPIB)";
    else if (s.code() == Status::Code::kPermission)
      what_to_do = "; make it readable (or set HARKOPIX_GPIB)";
    return Status::with_code(s.code(), s.context(), s.detail() + what_to_do);
  }
  return parse_config_text(text, path, choice);
}

Status resolve_interface(const EnvLookup& env, const std::optional<std::string>& option,
                         InterfaceChoice* choice) {
  if (option) {
    Status s = parse_interface_uri(*option, &choice->uri);
    if (!s.is_ok()) return s.within("--interface");
    choice->origin = "--interface";
    return Status::ok();
  }
  if (auto uri = env("HARKOPIX_GPIB")) {
    Status s = parse_interface_uri(*uri, &choice->uri);
    if (!s.is_ok()) return s.within("HARKOPIX_GPIB");
    choice->origin = "HARKOPIX_GPIB";
    return Status::ok();
  }
  if (auto named = env("HARKOPIX_GPIB_CONF")) {
    // A file named on purpose must exist.
    bool found = false;
    Status s = read_config_file(*named, &found, choice);
    if (!s.is_ok()) return s;
    if (!found)
      return Status::not_found("HARKOPIX_GPIB_CONF", "the file " + *named +
                                                         " does not exist; create it or "
                                                         "name another in HARKOPIX_GPIB_CONF");
    return Status::ok();
  }
  std::vector<std::string> files;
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
