#include "gpib/exclusive_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/whole_number.h"
#include "gpib/serial_access.h"

namespace harkopix::gpib {
namespace {

// "process 1234 (harkopix)": the pid and the command name the kernel keeps for it.
std::string process_words(int pid) {
  std::string name;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::getline(comm, name);
  std::string words = "process " + std::to_string(pid);
  if (!name.empty()) words += " (" + name + ")";
  return words;
}

// The pid of a lock in /proc/locks on the file of `st`, other than this process's; 0 for none.
// A line: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF" (device numbers in hex), with "->"
// after the number for a lock that is waited for.
int pid_of_lock(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, advisory, mode, pid, where;
    words >> number >> kind;
    if (kind == "->") continue;  // a waiter holds nothing
    words >> advisory >> mode >> pid >> where;
    int found = 0;
    if (where == file && parse_whole_number(pid, &found) && found > 0 && found != ::getpid())
      return found;
  }
  return 0;
}

// The pid of a process other than this one with a descriptor on the file of `st`; 0 for none.
int pid_with_descriptor(const struct stat& st) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  int holder = 0;
  while (holder == 0) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    int pid = 0;
    if (!parse_whole_number(entry->d_name, &pid) || pid == ::getpid()) continue;
    const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) continue;  // gone, or another user's
    while (const dirent* fd = ::readdir(dir)) {
      struct stat target {};
      if (fd->d_name[0] == '.' || ::stat((fds + "/" + fd->d_name).c_str(), &target) != 0) continue;
      if (target.st_rdev == st.st_rdev && target.st_ino == st.st_ino &&
          target.st_dev == st.st_dev) {
        holder = pid;
        break;
      }
    }
    ::closedir(dir);
  }
  ::closedir(proc);
  return holder;
}

Status in_use(const std::string& context, const std::string& path) {
  const std::string holder = device_holder(path);
  return Status::unavailable(
      context, path + " is in use by " + (holder.empty() ? "another program" : holder) +
                   "; end that program or wait until it is done, then try again (the device is "
                   "opened for one program at a time)");
}

}  // namespace

std::string device_holder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  int pid = pid_of_lock(st);
  if (pid == 0) pid = pid_with_descriptor(st);
  return pid == 0 ? "" : process_words(pid);
}

Status open_exclusive_device(const std::string& path, int flags, const std::string& context,
                             int* fd) {
  *fd = -1;
  const int opened = ::open(path.c_str(), flags);
  if (opened < 0) {
    const int err = errno;
    // EBUSY is a tty another program opened with TIOCEXCL; on /dev/ttyACM* without a holder
    // of ours to name it may be ModemManager's probe, which serial_open_error tells.
    if (err == EBUSY && !device_holder(path).empty()) return in_use(context, path);
    return serial_open_error(context, path, err, owning_group(path));
  }
  // The lock first: a failed one must not touch the exclusive mode, which is the holder's.
  if (::flock(opened, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(opened);
    return in_use(context, path);
  }
  if (::ioctl(opened, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
    const int err = errno;
    ::close(opened);
    return serial_open_error(context, path, err, owning_group(path));
  }
  *fd = opened;
  return Status::ok();
}

void close_exclusive_device(int fd) {
  if (fd < 0) return;
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace harkopix::gpib
