#include "workflow/dos_path.h"

#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include "base/ascii_case.h"
#include "base/posix_error.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split_names(std::string_view path) {
  std::vector<std::string> names;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) names.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

// The name in `dir` that stands for `name`: the exact one when it exists, else the one entry
// that matches without regard to case. `*found` is false when none does.
Status match_name(const fs::path& dir, const std::string& name, std::string_view shown, bool* found,
                  std::string* actual) {
  std::error_code ec;
  *found = false;
  if (fs::exists(dir / name, ec)) {
    *found = true;
    *actual = name;
    return Status::ok();
  }
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return posix_error(std::string(shown) + ": reading the directory " + dir.string(), ec.value());
  }
  std::vector<std::string> matches;
  for (const auto& entry : it) {
    const std::string candidate = entry.path().filename().string();
    if (ascii_iequals(candidate, name)) matches.push_back(candidate);
  }
  if (matches.size() > 1) {
    return Status::invalid(std::string(shown), "both " + matches[0] + " and " + matches[1] +
                                                   " in " + dir.string() + " match " + name +
                                                   "; rename one of them");
  }
  if (matches.size() == 1) {
    *found = true;
    *actual = matches[0];
  }
  return Status::ok();
}

}  // namespace

Status resolve_dos_path(std::string_view dos_path, const gpib::EnvLookup& env, fs::path* out) {
  const std::string shown(dos_path);
  fs::path base;
  std::string_view rest = dos_path;
  const bool has_drive =
      dos_path.size() >= 2 && dos_path[1] == ':' &&
      ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') || (dos_path[0] >= 'a' && dos_path[0] <= 'z'));
  if (has_drive) {
    const char letter = ascii_upper(dos_path[0]);
    const std::string variable = std::string("HARKOPIX_DRIVE_") + letter;
    std::optional<std::string> mapped = env(variable.c_str());
    if (mapped && !mapped->empty()) {
      base = *mapped;
    } else if (letter == 'C') {
      base = ".";
    } else {
      return Status::not_found(shown, std::string("drive ") + letter + ": is not mapped; set " +
                                          variable + " to a directory, or choose another path");
    }
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) {
    base = "/";
  } else {
    base = ".";
  }

  const std::vector<std::string> names = split_names(rest);
  if (names.empty()) return Status::invalid(shown, "the path names no file");

  fs::path dir = base;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == "." || name == "..") {
      dir /= name;
      continue;
    }
    bool found = false;
    std::string actual;
    Status s = match_name(dir, name, shown, &found, &actual);
    if (!s.is_ok()) return s;
    std::error_code ec;
    if (!found || !fs::is_directory(dir / actual, ec)) {
      return Status::not_found(shown, "there is no directory " + name + " in " + dir.string() +
                                          "; create it or choose another storage path");
    }
    dir /= actual;
  }

  const std::string& file = names.back();
  if (file.size() > NAME_MAX)
    return Status::invalid(shown, "the file name is longer than the system accepts");
  bool found = false;
  std::string actual;
  Status s = match_name(dir, file, shown, &found, &actual);
  if (!s.is_ok()) return s;
  fs::path result = dir / (found ? actual : file);
  if (result.string().size() >= PATH_MAX)
    return Status::invalid(shown, "the path is longer than the system accepts");
  *out = std::move(result);
  return Status::ok();
}

}  // namespace harkopix::workflow
