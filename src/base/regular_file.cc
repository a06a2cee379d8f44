#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_kind.h"
#include "base/posix_error.h"

namespace harkopix {
namespace {

Status not_regular(const std::string& path, mode_t mode) {
  return Status::invalid(path, std::string(file_kind(mode)) + ", not a regular file");
}

Status too_large(const std::string& path, std::size_t max_bytes) {
  return Status::invalid(path, "larger than " + std::to_string(max_bytes) + " bytes");
}

Status failed(const std::string& path, const char* what, int err) {
  const Status e = posix_error(path, err);
  return Status::with_code(e.code(), path, std::string(what) + ": " + e.detail());
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

Status read_regular_file(const std::string& path, std::size_t max_bytes, std::string* text) {
  // A look first, so that a FIFO or a device is not even opened in the common case.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(path, "cannot be opened", errno);
  if (!S_ISREG(st.st_mode)) return not_regular(path, st.st_mode);

  // The name may have been replaced since: O_NONBLOCK keeps a FIFO from blocking the open,
  // and the descriptor itself is looked at again before a byte is read.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(path, "cannot be opened", errno);
  FdCloser closer(fd);
  if (::fstat(fd, &st) != 0) return failed(path, "cannot be read", errno);
  if (!S_ISREG(st.st_mode)) return not_regular(path, st.st_mode);
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > max_bytes)
    return too_large(path, max_bytes);

  // The size may still be wrong (files in /proc say 0, a file may grow): the reading itself
  // stops past the limit.
  std::string data;
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(path, "cannot be read", errno);
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > max_bytes - data.size()) return too_large(path, max_bytes);
    data.append(chunk, static_cast<std::size_t>(got));
  }
  *text = std::move(data);
  return Status::ok();
}

}  // namespace harkopix
