// Writing a whole buffer to a file descriptor, through EINTR and short writes. Every write to
// a descriptor in the project goes through here.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace harkopix {

// Writes all `size` bytes or fails with the errno of the failing call; on failure an unknown
// part of the data may have been written. A non-blocking descriptor that is full is waited for
// until `deadline` (then kTimeout, "nothing more could be written within the time-out") and
// never past a request to stop (stop_request.h; then stop_status(context)).
Status write_all(
    int fd, const void* data, std::size_t size, std::string_view context,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

inline Status write_all(
    int fd, std::string_view bytes, std::string_view context,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
  return write_all(fd, bytes.data(), bytes.size(), context, deadline);
}

}  // namespace harkopix
