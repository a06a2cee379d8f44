#include "base/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix_error.h"

namespace harkopix {

Status write_all(int fd, const void* data, std::size_t size, std::string_view context) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A non-blocking descriptor that is full: wait until it takes more.
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      return posix_error(std::string(context));
    }
    if (n == 0) return Status::io_error(std::string(context), "the write made no progress");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status::ok();
}

}  // namespace harkopix
