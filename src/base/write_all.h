// Writing a whole buffer to a file descriptor, through EINTR and short writes. Every write to
// a descriptor in the project goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace harkopix {

// Writes all `size` bytes or fails with the errno of the failing call; on failure an unknown
// part of the data may have been written.
Status write_all(int fd, const void* data, std::size_t size, std::string_view context);

inline Status write_all(int fd, std::string_view bytes, std::string_view context) {
  return write_all(fd, bytes.data(), bytes.size(), context);
}

}  // namespace harkopix
