/*
 * Follows a name through its symbolic links one at a time, classifies what stands at the end, and
 * opens streams for writing. The StoreTarget that find_store_target() fills carries path and mode
 * on to target_kind() and open_stream_target(). The name can change between the two calls, so the
 * open classifies again, this time from the descriptor.
 */
#include "base/store_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/file_kind.h"
#include "base/posix_error.h"
#include "base/seconds_text.h"
#include "base/stop_request.h"

namespace harkopix {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit (ELOOP)

StoreTarget::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return StoreTarget::Kind::kRegular;
  if (S_ISFIFO(mode) || S_ISCHR(mode)) return StoreTarget::Kind::kStream;
  return StoreTarget::Kind::kOther;
}

void nap() {
  timespec t{0, 50'000'000};
  ::nanosleep(&t, nullptr);  // a signal cuts it short, and the caller looks again
}

}  // namespace

Status find_store_target(const std::filesystem::path& name, StoreTarget* out) {
  const std::string what = "looking at " + name.string();
  StoreTarget t;
  t.path = name;
  // lstat() looks at the link itself, and each link only replaces t.path for the next turn. A link
  // "out" to a missing "data/x.tif" therefore ends as kFree with the path "data/x.tif".
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) != 0) {
      // A missing directory on the way is left to the creation, which names it.
      if (errno != ENOENT) return posix_error(what);
      t.kind = StoreTarget::Kind::kFree;
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      t.kind = kind_of(st.st_mode);
      t.mode = st.st_mode;
      break;
    }
    // The count starts at 0, so 40 links are followed and the 41st fails.
    if (links == kMaxLinks) return posix_error(what, ELOOP);
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(t.path, ec);
    if (ec) return posix_error(what, ec.value());
    // A relative link is relative to the directory that holds it.
    t.path = to.is_absolute() ? to : t.path.parent_path() / to;
    t.through_link = true;
  }
  *out = std::move(t);
  return Status::ok();
}

std::string target_kind(const StoreTarget& target) {
  const std::string kind = file_kind(target.mode);
  return target.through_link ? "a symbolic link to " + kind : kind;
}

Status open_stream_target(const StoreTarget& target, int* fd, std::chrono::milliseconds wait) {
  const std::string what = "opening " + target.path.string() + " for writing";
  const bool fifo = S_ISFIFO(target.mode);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // With O_NONBLOCK a FIFO without a reader fails at once instead of blocking, which lets this
    // loop watch the deadline and the stop requests. O_NOCTTY keeps a terminal from becoming the
    // controlling one before isatty() can refuse it.
    const int f = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f >= 0) {
      struct stat st {};
      if (::fstat(f, &st) != 0) {
        // The status is built before close(), which may change errno.
        Status s = posix_error(what);
        ::close(f);
        return s;
      }
      // Without O_CREAT and O_TRUNC in the open, a regular file that took the name's place is left
      // as it was.
      if (kind_of(st.st_mode) != StoreTarget::Kind::kStream) {
        ::close(f);
        return Status::invalid(what, "it has become " + std::string(file_kind(st.st_mode)) +
                                         " since it was looked at; try again");
      }
      if (::isatty(f) == 1) {
        ::close(f);
        return Status::invalid(what,
                               "that is a terminal, and the bytes are binary; give a "
                               "file, a FIFO or a pipe instead");
      }
      *fd = f;
      return Status::ok();
    }
    if (errno == EINTR) continue;
    // ENXIO on a FIFO opened without blocking: no program has it open for reading yet.
    if (!fifo || errno != ENXIO) return posix_error(what);
    if (stop_requested()) return stop_status(what);
    // Checked after an attempt, so even a wait of zero tries the open once.
    if (std::chrono::steady_clock::now() >= deadline)
      return Status::timeout(what, "no program opened the FIFO for reading within " +
                                       seconds_text(wait) + "; start the one that reads it first");
    nap();
  }
}

}  // namespace harkopix
