// A serial device opened for one program alone, on a pseudo-terminal: a second opening (by
// another process, which holds it) is refused with that process named, whether TIOCEXCL
// refuses the open (an ordinary user) or the lock does (root, whom TIOCEXCL lets through); the
// device is free again once the holder closes it, and a file that is no tty takes the lock alone.
#include "gpib/exclusive_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace harkopix::gpib {
namespace {

constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

class ExclusiveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
    path_ = name;
  }
  void TearDown() override {
    end_holder();
    if (master_ >= 0) ::close(master_);
  }

  // A child process that opens the device for itself and keeps it until it is ended.
  void start_holder() {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      int fd = -1;
      const bool opened = open_exclusive_device(path_, kFlags, "holder", &fd).is_ok();
      const char byte = opened ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
  }
  void end_holder() {
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  int master_ = -1;
  pid_t holder_ = -1;
  std::string path_;
};

TEST_F(ExclusiveDeviceTest, ASecondOpeningNamesTheProcessThatHoldsIt) {
  start_holder();
  int fd = -1;
  const Status s = open_exclusive_device(path_, kFlags, "prologix:" + path_, &fd);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(s.code(), Status::Code::kUnavailable);
  EXPECT_EQ(s.message(), "prologix:" + path_ + ": " + path_ + " is in use by process " +
                             std::to_string(holder_) +
                             " (harkopix_tests); end that program or wait until it is done, then "
                             "try again (the device is opened for one program at a time)");
  EXPECT_EQ(device_holder(path_), "process " + std::to_string(holder_) + " (harkopix_tests)");
  // Once the holder is gone the device is free, for a process of any user.
  end_holder();
  EXPECT_EQ(device_holder(path_), "");
  ASSERT_TRUE(open_exclusive_device(path_, kFlags, "again", &fd).is_ok());
  // Closed, it leaves the tty open to others again (its exclusive mode outlives no close).
  close_exclusive_device(fd);
  const int plain = ::open(path_.c_str(), kFlags);
  EXPECT_GE(plain, 0);
  if (plain >= 0) ::close(plain);
}

TEST_F(ExclusiveDeviceTest, AFileThatIsNoTtyTakesTheLockAlone) {
  ::harkopix::testing::TempDir dir("exclusive-device");
  const std::string file = (dir.path() / "ttyUSB9").string();
  { std::ofstream(file).put('x'); }
  int fd = -1;
  ASSERT_TRUE(open_exclusive_device(file, kFlags, "x", &fd).is_ok());
  int second = -1;
  EXPECT_EQ(open_exclusive_device(file, kFlags, "x", &second).code(), Status::Code::kUnavailable);
  EXPECT_EQ(second, -1);
  close_exclusive_device(fd);
  // A device that is not there is told as before.
  EXPECT_EQ(open_exclusive_device(file + "-gone", kFlags, "x", &fd).code(),
            Status::Code::kNotFound);
}

}  // namespace
}  // namespace harkopix::gpib
