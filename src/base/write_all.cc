#include "base/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/posix_error.h"
#include "base/stop_request.h"

namespace harkopix {
namespace {

using Clock = std::chrono::steady_clock;

// A wait for room in slices of at most 100 ms, so that a request to stop is seen soon.
int slice_ms(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return 100;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100));
}

}  // namespace

Status write_all(int fd, const void* data, std::size_t size, std::string_view context,
                 Clock::time_point deadline) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor that is full: wait until it takes more, or give up.
        if (stop_requested()) return stop_status(std::string(context));
        if (Clock::now() >= deadline)
          return Status::timeout(std::string(context),
                                 "nothing more could be written within the time-out");
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, slice_ms(deadline));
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
