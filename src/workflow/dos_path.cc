/*
 * Turns a typed DOS path into a Linux path by walking it one name at a time against the real
 * directories. The path is split into names, all of them are checked and converted to the disk
 * encoding, and the drive or leading separator picks the starting directory. Each directory name
 * is then looked up in the one found before it, and the last name is treated as the file, which
 * may be new. The first failure ends the walk, with the upper-cased path as the context of its
 * message. Nothing is created on disk here.
 */
#include "workflow/dos_path.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/ascii_case.h"
#include "base/posix_error.h"
#include "base/store_target.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;

// One name of the path: where it starts in the typed path, as typed and as shown, and both in
// the file system's encoding once they are known to fit it.
struct PathName {
  // Counted from the start of the whole typed path, drive included, so that check_names() can tell
  // a position the user can count to.
  std::size_t offset = 0;
  std::string typed;
  std::string shown;
  std::string typed_on_disk;
  std::string shown_on_disk;
};

// Runs of separators yield no empty names, and one at the end is dropped. "c:\images\\a.tif" with
// `start` 2 gives "images" at offset 3 and "a.tif" at offset 11.
std::vector<PathName> split_names(std::string_view typed, std::size_t start) {
  std::vector<PathName> names;
  std::size_t i = start;
  while (i < typed.size()) {
    if (typed[i] == '\\' || typed[i] == '/') {
      ++i;
      continue;
    }
    // Without a further separator find_first_of() returns npos, which the minimum turns into the
    // end of the path.
    const std::size_t end = std::min(typed.find_first_of("\\/", i), typed.size());
    PathName name;
    name.offset = i;
    name.typed = std::string(typed.substr(i, end - i));
    name.shown = ascii_upper(name.typed);
    names.push_back(std::move(name));
    i = end;
  }
  return names;
}

// "X and x", "AB, Ab and ab".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// One resolution: the path as typed, its upper-cased form that every message names, and the
// encoding of names on disk, shared by the steps.
class Resolver {
 public:
  Resolver(std::string_view typed, NameEncoding encoding)
      : typed_(typed), shown_(ascii_upper(std::string(typed))), encoding_(encoding) {}

  Status resolve(const EnvLookup& env, fs::path* out);

 private:
  bool has_drive() const {
    // Only an ASCII letter before the colon makes a drive; "1:" stays part of an ordinary name.
    return typed_.size() >= 2 && typed_[1] == ':' && ascii_upper(typed_[0]) >= 'A' &&
           ascii_upper(typed_[0]) <= 'Z';
  }
  Status check_names(std::vector<PathName>& names) const;
  Status drive_base(const EnvLookup& env, fs::path* base) const;
  Status match(const fs::path& dir, const PathName& name, std::string* actual) const;
  std::string on_screen(const fs::path& path) const {
    return name_to_screen(path.string(), encoding_);
  }

  // A view, not a copy: the typed text must outlive the Resolver.
  std::string_view typed_;
  std::string shown_;  // the context of every message
  NameEncoding encoding_;
};

// Control bytes first: they are refused in any locale.
Status Resolver::check_names(std::vector<PathName>& names) const {
  for (const PathName& name : names) {
    const std::size_t at = find_control_byte(name.typed);
    if (at == std::string::npos) continue;
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(name.typed[at]));
    // The last element is told by its address, so the loop has to go by reference.
    const bool in_file_name = &name == &names.back();
    const std::string where = in_file_name ? "the file name" : "the storage path";
    // Positions count from 1: within the file name alone for the last name, within the whole typed
    // path for the others. In "c:\a?\x.tif", with a control byte in place of the '?', the name
    // starts at offset 3 and the byte is at index 1 in it, which gives position 5.
    const std::size_t position = in_file_name ? at + 1 : name.offset + at + 1;
    const std::string what_to_do =
        in_file_name ? "type the name without it" : "RESTART and type the storage path without it";
    std::string detail = where;
    detail += " holds a control character (" + std::string(code) + ") at position ";
    detail += std::to_string(position) + "; " + what_to_do;
    return Status::invalid(shown_, detail);
  }
  // Fills both disk forms of every name, which match() and resolve() rely on, so this must succeed
  // before any lookup.
  for (PathName& name : names) {
    if (!name_to_disk(name.typed, encoding_, &name.typed_on_disk) ||
        !name_to_disk(name.shown, encoding_, &name.shown_on_disk)) {
      return Status::invalid(shown_, "the name " + name.shown +
                                         " is not ASCII, and the locale is not UTF-8; start the "
                                         "program in a UTF-8 locale (such as LC_ALL=C.UTF-8) "
                                         "or use an ASCII name");
    }
  }
  return Status::ok();
}

// The directory that the path starts from.
Status Resolver::drive_base(const EnvLookup& env, fs::path* base) const {
  // Both "d:" and "D:" read HARKOPIX_DRIVE_D. A variable set to an empty text counts as not set:
  // C: then falls back to the current directory and any other drive is an error.
  if (has_drive()) {
    const char letter = ascii_upper(typed_[0]);
    const std::string variable = std::string("HARKOPIX_DRIVE_") + letter;
    std::optional<std::string> mapped = env(variable.c_str());
    if (mapped && !mapped->empty()) {
      *base = *mapped;
    } else if (letter == 'C') {
      *base = ".";
    } else {
      return Status::not_found(shown_, std::string("drive ") + letter + ": is not mapped; set " +
                                           variable + " to a directory, or choose another path");
    }
  } else {
    const bool absolute = !typed_.empty() && (typed_[0] == '/' || typed_[0] == '\\');
    *base = absolute ? "/" : ".";
  }
  return Status::ok();
}

// The entry of `dir` that stands for `name`: the one named exactly as typed when it exists,
// else the only one that matches without regard to case. `*actual` is empty when none does.
Status Resolver::match(const fs::path& dir, const PathName& name, std::string* actual) const {
  std::error_code ec;
  // symlink_status() looks at the link itself, so a dangling link also counts as an existing
  // entry. An exact hit needs no reading of the directory and settles the matter even if other
  // spellings exist.
  if (fs::exists(fs::symlink_status(dir / name.typed_on_disk, ec))) {
    *actual = name.typed_on_disk;
    return Status::ok();
  }
  std::vector<std::string> matches;
  // A successful open clears the error that the probe above may have left in `ec`. A failed open
  // or step ends the loop and is reported after it, so a partial listing is never taken for "no
  // match".
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    // Compares the disk forms, and only ASCII letters are equated: names that differ in the case
    // of an "Ä" stay different.
    if (ascii_iequals(candidate, name.typed_on_disk)) matches.push_back(std::move(candidate));
  }
  if (ec) return posix_error(shown_ + ": reading the directory " + on_screen(dir), ec.value());
  if (matches.size() > 1) {
    // Directory order is not defined; sorting makes the message the same each time.
    std::sort(matches.begin(), matches.end());
    for (std::string& m : matches) m = name_to_screen(m, encoding_);
    const char* all = matches.size() == 2 ? " both match " : " all match ";
    return Status::invalid(shown_, listed(matches) + " in " + on_screen(dir) + all + name.typed +
                                       "; type the name exactly as the one you mean is "
                                       "written, or rename one of them");
  }
  actual->clear();
  if (matches.size() == 1) *actual = matches[0];
  return Status::ok();
}

Status Resolver::resolve(const EnvLookup& env, fs::path* out) {
  // A drive's two characters are skipped, so "c:images" and "c:\images" both start at the
  // directory of the drive.
  std::vector<PathName> names = split_names(typed_, has_drive() ? 2 : 0);
  // Reached by an empty path, or by one of a drive and separators alone, such as "c:\". Past this
  // check names.back() is valid.
  if (names.empty()) return Status::invalid(shown_, "the path names no file");
  Status s = check_names(names);
  if (!s.is_ok()) return s;
  fs::path dir;
  s = drive_base(env, &dir);
  if (!s.is_ok()) return s;

  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const PathName& name = names[i];
    // Joined as they are, without a lookup; the file system gives ".." its meaning.
    if (name.typed == "." || name.typed == "..") {
      dir /= name.typed;
      continue;
    }
    std::string actual;
    s = match(dir, name, &actual);
    if (!s.is_ok()) return s;
    std::error_code ec;
    // An entry that is no directory gets the same message as a missing one. A symbolic link to a
    // directory is accepted, because is_directory() follows it.
    if (actual.empty() || !fs::is_directory(dir / actual, ec)) {
      return Status::not_found(shown_, "there is no directory " + name.shown + " in " +
                                           on_screen(dir) +
                                           "; create it or choose another storage path");
    }
    dir /= actual;
  }

  const PathName& file = names.back();
  // The limit counts bytes on disk, so in UTF-8 an "Ä" takes two.
  if (file.shown_on_disk.size() > NAME_MAX)
    return Status::invalid(shown_, "the file name is longer than the system accepts");
  std::string actual;
  s = match(dir, file, &actual);
  if (!s.is_ok()) return s;
  std::error_code ec;
  if (!actual.empty() && fs::is_directory(dir / actual, ec)) {
    return Status::invalid(shown_, "there is a directory " + name_to_screen(actual, encoding_) +
                                       " in " + on_screen(dir) +
                                       " where the file would go; type another name");
  }
  if (!actual.empty()) {
    // Only a regular file is replaced (a symbolic link is followed to it); a FIFO, a device or
    // a socket is left alone before anything is asked of the scope.
    StoreTarget at;
    s = find_store_target(dir / actual, &at);
    if (!s.is_ok()) return s.within(shown_);
    if (at.kind == StoreTarget::Kind::kStream || at.kind == StoreTarget::Kind::kOther)
      return Status::invalid(shown_, name_to_screen(actual, encoding_) + " in " + on_screen(dir) +
                                         " is " + target_kind(at) +
                                         ", not a file to replace; type another name");
  }
  // An existing file keeps its own spelling. For a typed "scope1.TIF", an existing "Scope1.tif" is
  // the target; with no match the new file is "SCOPE1.TIF".
  fs::path result = dir / (actual.empty() ? file.shown_on_disk : actual);
  // PATH_MAX includes the terminating null and NAME_MAX does not, hence ">=" here and ">" above.
  if (result.string().size() >= PATH_MAX)
    return Status::invalid(shown_, "the path is longer than the system accepts");
  *out = std::move(result);
  return Status::ok();
}

}  // namespace

Status resolve_dos_path(std::string_view typed_path, NameEncoding encoding, const EnvLookup& env,
                        fs::path* out) {
  return Resolver(typed_path, encoding).resolve(env, out);
}

}  // namespace harkopix::workflow
