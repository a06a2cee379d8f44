/*
 * Turns a name into an open, emptied descriptor, refusing at each step what is not a regular file.
 * The name is first resolved to a target, the target's path is opened, and fstat then judges what
 * was really opened. Only after that is the file truncated, so a refused object loses nothing, and
 * *fd is set on success alone.
 */
#include "base/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_kind.h"
#include "base/posix_error.h"
#include "base/store_target.h"

namespace harkopix {
namespace {

Status not_a_file(const std::string& context, const std::string& kind) {
  return Status::invalid(context, "that is " + kind +
                                      ", which cannot hold it; give the name of a regular file "
                                      "to create or replace");
}

}  // namespace

Status create_log_file(const std::filesystem::path& name, std::string_view what, int* fd) {
  const std::string context = "opening " + std::string(what) + " " + name.string();
  StoreTarget target;
  Status s = find_store_target(name, &target);
  if (!s.is_ok()) return s.within(context);
  if (target.kind == StoreTarget::Kind::kStream || target.kind == StoreTarget::Kind::kOther)
    return not_a_file(context, target_kind(target));
  // O_NONBLOCK keeps a FIFO put there since the look from blocking the open, O_NOFOLLOW a link
  // put there from being followed; the descriptor is looked at before anything is emptied.
  int f = -1;
  do {
    f = ::open(target.path.c_str(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  } while (f < 0 && errno == EINTR);
  if (f < 0) {
    // With O_NOFOLLOW, open fails with ELOOP when the last part of the path is a link.
    if (errno == ELOOP)
      return Status::invalid(context,
                             "it has become a symbolic link since it was looked at; "
                             "try again");
    return posix_error(context);
  }
  struct stat st {};
  if (::fstat(f, &st) != 0) {
    // The status is built before the close, which may overwrite errno.
    s = posix_error(context);
    ::close(f);
    return s;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(f);
    return not_a_file(context, file_kind(st.st_mode));
  }
  const int flags = ::fcntl(f, F_GETFL);
  // Clears O_NONBLOCK alone and keeps the other status flags; the truncation comes last, so a
  // failure before it leaves the old contents.
  if (flags < 0 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(f, 0) != 0) {
    s = posix_error(context);
    ::close(f);
    return s;
  }
  *fd = f;
  return Status::ok();
}

}  // namespace harkopix
