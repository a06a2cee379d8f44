// StopSignal: a pipe whose read end becomes readable, for good, when raise() is called; the
// servers' threads poll it beside their descriptors, and a server's stop() raises it to end them.
// Thread-safe once opened.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/posix_error.h"
#include "base/status.h"

namespace harkopix::servers {

class StopSignal {
 public:
  Status open() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return posix_error("making a stop pipe");
    return Status::ok();
  }
  ~StopSignal() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int fd() const { return fds_[0]; }
  void raise() {
    const char c = 's';
    if (::write(fds_[1], &c, 1) < 0) {
      // The pipe already holds a byte: it is raised.
    }
  }
  bool raised() const {
    pollfd pfd{fds_[0], POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace harkopix::servers
