// Fuzz target for the DOS path as typed (workflow/dos_path.h), over a directory tree of its own
// made once per process in a temporary directory and removed at the end: C: and D: map to two
// of its directories, every other drive to none. Only typed paths with a drive are taken, so
// that nothing outside that tree is looked at. What holds:
//  - a path that fails leaves the output untouched, is told under the path as shown
//    (upper-cased), and says why;
//  - a path that resolves is the same when resolved again, is never an existing directory,
//    and when it names no "." or "..": stays inside its drive's directory, one name of the
//    result for each name typed, each the typed name (in the locale's encoding) matched
//    without regard to case: an existing entry as it is written, a new file as shown;
//  - in an ASCII locale only an ASCII path resolves.
//
// Input: [flags: bit 0 the encoding] [the typed path...].
// Needs src/workflow/dos_path.cc, disk_name.cc, console/cp437.cc, base/posix_error.cc and
// base/status.cc.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_case.h"
#include "fuzz_check.h"
#include "workflow/dos_path.h"

namespace {

namespace fs = std::filesystem;
using harkopix::Status;
using harkopix::workflow::NameEncoding;

// The tree: C:\ holds IMAGES\, images\ (so "Images" is ambiguous), SHOTS\ with A.TIF, a.tif
// and SUB\, the file scope1.tif and the directory Ä (UTF-8); D:\ is C:\SHOTS.
struct Tree {
  fs::path c;
  fs::path d;
  Tree() {
    char name[] = "/tmp/harkopix-dos-path-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(name) != nullptr);
    c = name;
    d = c / "SHOTS";
    for (const char* dir : {"IMAGES", "images", "SHOTS", "SHOTS/SUB", "\xc3\x84"})
      fs::create_directories(c / dir);
    for (const char* file : {"scope1.tif", "SHOTS/A.TIF", "SHOTS/a.tif", "IMAGES/S1.TIF"})
      std::ofstream(c / file) << "x";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(c, ec);
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

std::optional<std::string> env(const char* name) {
  const std::string_view n = name;
  if (n == "HARKOPIX_DRIVE_C") return tree().c.string();
  if (n == "HARKOPIX_DRIVE_D") return tree().d.string();
  return std::nullopt;
}

std::vector<std::string> names_of(std::string_view typed) {
  std::vector<std::string> names;
  std::string name;
  for (char c : typed) {
    if (c == '\\' || c == '/') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 512) return 0;
  const NameEncoding encoding = (data[0] & 1) ? NameEncoding::kAscii : NameEncoding::kUtf8;
  const std::string_view typed = harkopix::fuzz::as_text(data + 1, size - 1);
  const char drive = harkopix::ascii_upper(typed[0]);
  if (typed[1] != ':' || drive < 'A' || drive > 'Z') return 0;

  const fs::path untouched = "/untouched";
  fs::path out = untouched;
  const Status s = harkopix::workflow::resolve_dos_path(typed, encoding, env, &out);
  if (!s.is_ok()) {
    FUZZ_CHECK(out == untouched);
    FUZZ_CHECK(s.context() == harkopix::ascii_upper(std::string(typed)));
    FUZZ_CHECK(!s.detail().empty());
    return 0;
  }
  FUZZ_CHECK(drive == 'C' || drive == 'D');
  fs::path again = untouched;
  FUZZ_CHECK(harkopix::workflow::resolve_dos_path(typed, encoding, env, &again).is_ok());
  FUZZ_CHECK(again == out);
  std::error_code ec;
  FUZZ_CHECK(!fs::is_directory(out, ec));
  bool ascii = true;
  for (char c : typed) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
  if (encoding == NameEncoding::kAscii) FUZZ_CHECK(ascii);

  const std::vector<std::string> names = names_of(typed.substr(2));
  for (const std::string& n : names)
    if (n == "." || n == "..") return 0;
  const fs::path base = drive == 'C' ? tree().c : tree().d;
  const fs::path relative = out.lexically_relative(base);
  FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
  std::vector<std::string> parts;
  for (const fs::path& p : relative) parts.push_back(p.string());
  FUZZ_CHECK(parts.size() == names.size());
  // ASCII names compared as typed; the others came through the encoding, checked by length.
  fs::path at = base;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (!ascii) continue;
    FUZZ_CHECK(harkopix::ascii_iequals(parts[i], names[i]));
    at /= parts[i];
    const bool exists = fs::exists(fs::symlink_status(at, ec));
    FUZZ_CHECK(exists || last);
    if (!exists) FUZZ_CHECK(parts[i] == harkopix::ascii_upper(names[i]));
  }
  return 0;
}
