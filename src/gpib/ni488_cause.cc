#include "gpib/ni488_cause.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "gpib/ni488_codes.h"

namespace harkopix::gpib {
namespace {

using Code = Status::Code;

constexpr std::string_view kConfigFile = "/etc/gpib.conf (or the file IB_CONFIG names)";

// "iberr EDVR", and with EDVR the system error code that both libraries leave in ibcnt,
// when that count is one.
std::string iberr_text(const StatusWords& w, bool count_is_errno) {
  std::string text = "iberr " + iberr_name(w.iberr);
  if (w.iberr == EDVR && count_is_errno && w.ibcnt > 0)
    text += ", system error " + std::to_string(w.ibcnt) + ": " +
            std::strerror(static_cast<int>(w.ibcnt));
  return text;
}

bool has(std::string_view line, std::string_view part) {
  return line.find(part) != std::string_view::npos;
}

// What linux-gpib's lines tell of a failed ibfind. It reads its configuration at every find
// ("failed to open configuration file", "failed to parse configuration file" after the line
// the parser names), then opens the board's device file ("libgpib: ibBoardOpen failed to open
// device file /dev/gpib0", newer releases with perror's line after it) and sets the board up
// ("libgpib: ibfind failed to get descriptor" after any failure there). Only that last stretch
// makes system calls whose errno it leaves in ibcnt; a find that fails before it (no such
// name) leaves ibcnt as an earlier call left it.
struct LinuxGpibFind {
  bool config_missing = false;
  bool config_unreadable = false;
  bool board_failed = false;  // the device file or the board's set-up failed
  std::string device_file;    // as the library named it
  int err = 0;                // from perror's text
};

LinuxGpibFind read_find_lines(const std::vector<std::string>& said) {
  LinuxGpibFind f;
  for (const std::string& line : said) {
    if (has(line, "failed to open configuration file")) f.config_missing = true;
    if (has(line, "failed to parse configuration file") || has(line, "error on line"))
      f.config_unreadable = true;
    if (has(line, "failed to open device file") || has(line, "failed to get descriptor") ||
        has(line, "failed to configure board"))
      f.board_failed = true;
    if (const std::size_t at = line.find("/dev/gpib"); at != std::string::npos) {
      std::size_t end = at + 9;
      while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
      if (end > at + 9 && f.device_file.empty()) f.device_file = line.substr(at, end - at);
    }
    if (has(line, "No such file or directory")) f.err = ENOENT;
    if (has(line, "Permission denied")) f.err = EACCES;
  }
  return f;
}

struct Words {
  Code code;
  std::string what;
  bool count_is_errno;
};

// The words for a failed find in linux-gpib, or nothing when neither the lines nor the codes
// tell more than the table does.
std::optional<Words> linux_gpib_find(const Ni488Call& call, const StatusWords& w,
                                     const std::optional<std::vector<std::string>>& said) {
  if (w.iberr != EDVR) return std::nullopt;
  const LinuxGpibFind f = said ? read_find_lines(*said) : LinuxGpibFind{};
  if (f.config_missing)
    return Words{Code::kNotFound,
                 "no " + std::string(kConfigFile) + ": write one that names " +
                     (call.found_name == "GPIB0" ? "board GPIB0" : call.found_name),
                 false};
  if (f.config_unreadable)
    return Words{
        Code::kInvalid,
        "linux-gpib cannot read " + std::string(kConfigFile) + ": correct the line that it names",
        false};
  // ibcnt is this find's errno only when the board's stretch failed; without the lines, it is
  // taken as one, as it was before.
  const bool count_is_errno = !said || f.board_failed;
  int err = count_is_errno && w.ibcnt > 0 ? static_cast<int>(w.ibcnt) : 0;
  if (f.board_failed && err == 0) err = f.err;
  const std::string device_file = f.device_file.empty() ? "/dev/gpib0" : f.device_file;
  if (err == EACCES)
    return Words{Code::kPermission,
                 "permission denied on " + device_file +
                     ": add the user to the group that owns it (often gpib), then log in again",
                 count_is_errno};
  if (err == ENOENT || (f.board_failed && !f.device_file.empty() && err == 0))
    return Words{Code::kNotFound,
                 "the linux-gpib kernel driver is not loaded or gpib_config has not been run (no " +
                     device_file + "): load the board's driver module, then run gpib_config",
                 count_is_errno};
  if (said && !f.board_failed)
    return Words{Code::kNotFound,
                 call.found_name + " is not named in " + std::string(kConfigFile) +
                     ": name it there as name = \"" + call.found_name +
                     "\" (names are case-sensitive)",
                 false};
  return std::nullopt;
}

}  // namespace

IbResult ni488_outcome(const Ni488Call& call, const StatusWords& words, Ni488Library library,
                       const std::optional<std::vector<std::string>>& said) {
  IbResult r;
  r.ibsta = words.ibsta;
  r.iberr = words.iberr;
  r.ibcnt = words.ibcnt;
  if (call.find_failed) r.ibsta |= ERR;
  if (!(r.ibsta & ERR)) {
    r.iberr = 0;  // left over from an earlier failure; it means nothing without ERR
    return r;
  }

  if (words.iberr == EDVR) r.ibcnt = 0;  // a system error code, not a count of bytes
  Words chosen{Code::kIoError, "the driver reported an error", true};  // a code without a row
  if (r.ibsta & TIMO) {
    chosen = {Code::kTimeout, "no answer within the device time-out", true};
  } else {
    std::optional<Words> known;
    if (call.find_failed && library == Ni488Library::kLinuxGpib)
      known = linux_gpib_find(call, words, said);
    if (known) {
      chosen = *known;
    } else if (words.iberr == EDVR && call.find_failed) {
      chosen = {Code::kNotFound,
                "the name is not configured in the driver's configuration (linux-gpib: "
                "/etc/gpib.conf or the file named by IB_CONFIG), or its board cannot be opened",
                true};
    } else if (const IberrRow* row = iberr_row(words.iberr)) {
      chosen = {row->code, row->words, true};
    }
  }
  r.cause = Status::with_code(chosen.code, call.doing,
                              chosen.what + " (" + iberr_text(words, chosen.count_is_errno) + ")");
  return r;
}

}  // namespace harkopix::gpib
