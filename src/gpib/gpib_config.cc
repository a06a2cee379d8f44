/*
 * Settles which interface and settings apply, taking them from the command line, the environment
 * or a configuration file. resolve_configuration() tries the sources by rank and stops at the
 * first that applies; config_search_path() builds the list of candidate names without touching the
 * disk, and read_config_file() reads and parses one of them. A missing file comes back as success
 * with `found` false, so the search can move on, while a file that exists but fails ends it.
 */
#include "gpib/gpib_config.h"

#include <algorithm>
#include <string_view>

#include "base/regular_file.h"
#include "gpib/visa_resource.h"

namespace harkopix::gpib {
namespace {

constexpr std::string_view kFileInDir = "/harkopix/gpib.conf";
constexpr std::string_view kXdgConfigDirsDefault = "/etc/xdg";
constexpr std::string_view kSystemFile = "/etc/harkopix/gpib.conf";

// DIR/harkopix/gpib.conf, without a doubled '/' when DIR ends in one ("/" is the root).
std::string file_in(std::string_view dir) {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir) + std::string(kFileInDir);
}

}  // namespace

std::vector<std::string> config_search_path(const EnvLookup& env) {
  std::vector<std::string> files;
  const auto add = [&files](std::string file) {
    // With XDG_CONFIG_DIRS=/etc the system file is already listed when its turn comes; it keeps
    // the earlier place and is not tried twice.
    if (std::find(files.begin(), files.end(), file) == files.end())
      files.push_back(std::move(file));
  };
  // The base directory rules take a path that is not absolute as not set.
  const auto absolute = [](const std::optional<std::string>& dir) {
    return dir && !dir->empty() && dir->front() == '/';
  };
  if (auto home_config = env("XDG_CONFIG_HOME"); absolute(home_config)) {
    add(file_in(*home_config));
  } else if (auto home = env("HOME"); home && !home->empty()) {
    add(file_in(*home + "/.config"));
  }
  auto dirs = env("XDG_CONFIG_DIRS");
  // A list with nothing but relative entries is not replaced by this default: it adds no file, and
  // the search goes on to the system file.
  if (!dirs || dirs->empty()) dirs = std::string(kXdgConfigDirsDefault);
  for (std::string_view rest = *dirs; !rest.empty();) {
    // find() gives npos for the last entry, so it is capped at the size; the cap two lines below
    // keeps remove_prefix() inside the view. "/a:b:/c" yields /a, then the relative b, which is
    // passed over, then /c.
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::string dir(rest.substr(0, colon));
    rest.remove_prefix(std::min(colon + 1, rest.size()));
    if (absolute(dir)) add(file_in(dir));
  }
  add(std::string(kSystemFile));
  return files;
}

Status read_config_file(const std::string& path, bool* found, Configuration* config,
                        std::span<const OwnedSetting> owned) {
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
    // The code and context stay as the reader gave them and the advice is appended to the detail,
    // so a caller can still tell failures apart by code.
    return Status::with_code(s.code(), s.context(), s.detail() + what_to_do);
  }
  return parse_config_text(text, path, config, owned);
}

Status resolve_configuration(const EnvLookup& env, const std::optional<std::string>& option,
                             Configuration* config, std::span<const OwnedSetting> owned) {
  // The command line's --interface, else HARKOPIX_GPIB: the interface, and no file is read.
  const std::optional<std::string> from_env = env("HARKOPIX_GPIB");
  // The order of this list is the precedence. It holds pointers, so a source is tested for having
  // a value, not for being empty: a set but empty text is still parsed.
  for (const auto& [origin, text] :
       {std::pair{"--interface", &option}, std::pair{"HARKOPIX_GPIB", &from_env}}) {
    if (!*text) continue;
    Configuration c;
    Status s = parse_interface(**text, &c.interface.uri, &c.interface.address);
    if (!s.is_ok()) return s.within(origin);
    c.interface.origin = origin;
    *config = std::move(c);
    return Status::ok();
  }
  // Set but empty counts as not set, as the XDG variables do: the search path decides.
  if (auto named = env("HARKOPIX_GPIB_CONF"); named && !named->empty()) {
    // A file named on purpose must exist.
    bool found = false;
    // A missing file is not an error to read_config_file(), so `found` must be checked as well as
    // the status.
    Status s = read_config_file(*named, &found, config, owned);
    if (!s.is_ok()) return s;
    if (!found)
      return Status::not_found("HARKOPIX_GPIB_CONF", "the file " + *named +
                                                         " does not exist; create it or "
                                                         "name another in HARKOPIX_GPIB_CONF");
    return Status::ok();
  }
  for (const auto& f : config_search_path(env)) {
    bool found = false;
    Status s = read_config_file(f, &found, config, owned);
    // Going on after a broken file would silently apply one of lower rank.
    if (!s.is_ok()) return s;
    if (found) return Status::ok();
  }
  Configuration c;
  // Parsing the default fills in text and scheme as for an interface the user wrote.
  Status s = parse_interface_uri("ni488", &c.interface.uri);
  if (!s.is_ok()) return s;
  c.interface.origin = "default";
  *config = std::move(c);
  return Status::ok();
}

Status resolve_interface(const EnvLookup& env, const std::optional<std::string>& option,
                         InterfaceChoice* choice, std::span<const OwnedSetting> owned) {
  Configuration config;
  Status s = resolve_configuration(env, option, &config, owned);
  // The whole configuration is resolved, then all but its interface is dropped; on failure *choice
  // keeps its value.
  if (s.is_ok()) *choice = std::move(config.interface);
  return s;
}

}  // namespace harkopix::gpib
