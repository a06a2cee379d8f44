// Standard input, output and error opened on /dev/null when the program starts with them
// closed, each in a fresh child process: the one closed is /dev/null afterwards (and the next
// file opened is none of them), the ones open are left as they were, and each is remembered.
#include "base/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace harkopix {
namespace {

// /dev/null's device number.
dev_t null_device() {
  struct stat st {};
  return ::stat("/dev/null", &st) == 0 ? st.st_rdev : 0;
}

bool is_null(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null_device();
}

TEST(StandardDescriptorsTest, EachClosedOneIsOpenedOnDevNullAndRemembered) {
  const bool cases[][3] = {
      {false, false, false},
      {false, true, false},
      {true, false, true},
      {true, true, true},
  };
  for (const auto& closed : cases) {
    SCOPED_TRACE(::testing::Message() << closed[0] << closed[1] << closed[2]);
    // The child's findings as one byte each, on a pipe far from 0, 1 and 2.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int report = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(report, 10);
    ::close(fds[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Descriptors that stay open are pipes, never /dev/null.
      int keep[2];
      if (::pipe(keep) != 0) std::_Exit(2);
      for (int fd = 0; fd <= 2; ++fd) {
        if (closed[fd]) continue;
        if (::dup2(fd == 0 ? keep[0] : keep[1], fd) != fd) std::_Exit(2);
      }
      for (int fd = 0; fd <= 2; ++fd) {
        if (closed[fd]) ::close(fd);
      }
      char out[5];
      out[0] = open_standard_descriptors() ? 'y' : 'n';
      for (int fd = 0; fd <= 2; ++fd) {
        const bool right = closed[fd] ? is_null(fd) : !is_null(fd);
        const bool told = standard_descriptor_was_closed(fd) == closed[fd];
        out[1 + fd] = right && told ? 'y' : 'n';
      }
      const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      out[4] = next > 2 ? 'y' : 'n';
      std::_Exit(::write(report, out, sizeof out) == sizeof out ? 0 : 3);
    }
    ::close(report);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char got[6] = {};
    EXPECT_EQ(::read(fds[0], got, 5), 5);
    ::close(fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_STREQ(got, "yyyyy");
  }
}

}  // namespace
}  // namespace harkopix
