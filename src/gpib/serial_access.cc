/*
 * Turns a failed open of a serial device into a Status whose text tells the user how to get
 * access. The two public functions do not call each other: owning_group() reads the device's mode
 * and group from the file system, and its answer, a name or "", is the group that
 * serial_open_error() takes to choose its advice. They keep no state between calls.
 */
#include "gpib/serial_access.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/posix_error.h"

namespace harkopix::gpib {

namespace {

bool is_acm(const std::string& path) {
  // For "/dev/ttyACM0" rfind gives 4, so the name starts at 5; without a slash npos + 1 wraps to 0
  // and the whole path is the name.
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  return name.starts_with("ttyACM");
}

// ModemManager opens a new /dev/ttyACM* adapter to probe it for a modem, and keeps it a while.
constexpr const char* kModemManager =
    "on /dev/ttyACM* ModemManager may be probing the adapter as a modem: wait a few seconds, or "
    "stop it (systemctl stop ModemManager) or tell it to ignore the device "
    "(udev: ENV{ID_MM_DEVICE_IGNORE}=\"1\")";

}  // namespace

Status serial_open_error(std::string context, const std::string& path, int err,
                         const std::string& group) {
  if (err == EACCES || err == EPERM) {
    std::string detail =
        group.empty()
            ? "permission denied on " + path +
                  ": no group may use it; give it to the dialout group (a udev rule with "
                  "GROUP=\"dialout\", MODE=\"0660\") and add the user to that group (sudo "
                  "usermod -aG dialout $USER), then log in again"
            : "permission denied on " + path + ": add the user to the group " + group +
                  " (sudo usermod -aG " + group + " $USER), then log in again";
    if (is_acm(path)) detail += "; " + std::string(kModemManager);
    return Status::permission(std::move(context), detail);
  }
  if (err == EBUSY && is_acm(path))
    return Status::unavailable(std::move(context),
                               "device or resource busy: " + std::string(kModemManager));
  return posix_peer_error(std::move(context), err);
}

std::string owning_group(const std::string& path) {
  struct stat st {};
  // stat() follows symbolic links, so a link is judged by the device it points to.
  if (::stat(path.c_str(), &st) != 0) return "";
  // A device its group may not read and write, or root's group, is no group to join.
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || st.st_gid == 0) return "";
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown group id returns 0 with `found` null, so both are checked.
  if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->gr_name == nullptr)
    return "";
  // The name points into `buffer`; the returned string copies it before that goes.
  return found->gr_name;
}

}  // namespace harkopix::gpib
