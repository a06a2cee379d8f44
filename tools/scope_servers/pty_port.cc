/*
 * Makes a raw pseudo-terminal pair and hands over its master side, whose hang-up state then tells
 * whether a program has the terminal open.
 */
#include "scope_servers/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/posix_error.h"

namespace harkopix::servers {

Status open_pty_port(const char* where, std::optional<speed_t> speed, int* master,
                     std::string* path) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return posix_error(where);
  char name[128];
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    // Built before close(), which may overwrite the errno it reports.
    Status s = posix_error(where);
    ::close(fd);
    return s;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    Status s = posix_error(where);
    ::close(fd);
    return s;
  }
  termios tio{};
  if (::tcgetattr(slave, &tio) == 0) {
    ::cfmakeraw(&tio);
    if (speed) {
      ::cfsetispeed(&tio, *speed);
      ::cfsetospeed(&tio, *speed);
    }
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  ::close(slave);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  *master = fd;
  *path = name;
  return Status::ok();
}

bool pty_peer_absent(int master) {
  // poll() reports POLLHUP without being asked for it; the zero timeout makes this a look, not a
  // wait, and unread input alone gives false.
  pollfd pfd{master, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP);
}

}  // namespace harkopix::servers
