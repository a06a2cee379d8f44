// write_all on a descriptor that takes nothing more: a full non-blocking pipe gives up at the
// deadline and within a slice of a request to stop, instead of waiting for ever.
#include "base/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "base/stop_request.h"

namespace harkopix {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose write end is non-blocking and full; closes both ends when it goes.
struct FullPipe {
  FullPipe() {
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    const std::string block(65536, 'x');
    while (::write(fds[1], block.data(), block.size()) > 0) {
    }
  }
  ~FullPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(WriteAllTest, FullDescriptorGivesUpAtTheDeadline) {
  FullPipe pipe;
  const auto start = Clock::now();
  Status s = write_all(pipe.fds[1], std::string(10, 'y'), "writing to the pipe",
                       start + std::chrono::milliseconds(300));
  const auto took = Clock::now() - start;
  EXPECT_EQ(s.code(), Status::Code::kTimeout);
  EXPECT_EQ(s.message(), "writing to the pipe: nothing more could be written within the time-out");
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(WriteAllTest, FullDescriptorGoesOnOnceItIsRead) {
  FullPipe pipe;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buf[65536];
    while (::read(pipe.fds[0], buf, sizeof buf) > 0) {
    }
  });
  Status s = write_all(pipe.fds[1], std::string(1000, 'y'), "writing to the pipe",
                       Clock::now() + std::chrono::seconds(10));
  reader.join();
  EXPECT_TRUE(s.is_ok()) << s.message();
}

TEST(WriteAllTest, TerminationEndsTheWaitForRoom) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FullPipe pipe;
        Clock::time_point asked;
        std::thread asker([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          asked = Clock::now();
          request_termination(SIGTERM);
        });
        // No deadline: before, this waited for ever.
        Status s = write_all(pipe.fds[1], std::string(10, 'y'), "writing to the pipe");
        const auto ended = Clock::now();
        asker.join();
        std::_Exit(s.code() == Status::Code::kAborted &&
                           s.message() == "writing to the pipe: the program was told to end" &&
                           ended - asked < std::chrono::seconds(1)
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace harkopix
