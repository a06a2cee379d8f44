// The last-resort path, seen from outside: a fresh child process (last_resort_child) holds a
// capture's temporary file and an armed terminal-restore hook when a fatal signal hits it; the
// test sees how the child ended, what its hook reported and what it left in the directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "test_support.h"

namespace harkopix {
namespace {

struct Ending {
  int status = 0;
  std::string reported;  // the child's standard output
};

Ending run_child(const testing::TempDir& dir, int signal_number, const char* how) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const std::string number = std::to_string(signal_number);
  const pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT, SIGABRT and the faults would dump one
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(LAST_RESORT_CHILD, LAST_RESORT_CHILD, dir.path().c_str(), number.c_str(), how,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Ending e;
  char buf[16];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) e.reported.append(buf, n);
  close(out[0]);
  waitpid(pid, &e.status, 0);
  return e;
}

TEST(LastResortTest, FatalSignalRestoresTheTerminalRemovesTheFileAndTakesItsDefaultCourse) {
  const struct {
    int signal_number;
    const char* how;
    const char* reported;
  } cases[] = {
      {SIGQUIT, "default", "R"}, {SIGABRT, "default", "R"}, {SIGSEGV, "default", "R"},
      {SIGBUS, "default", "R"},  {SIGFPE, "default", "R"},  {SIGILL, "default", "R"},
      {SIGUSR1, "default", "R"}, {SIGUSR2, "default", "R"}, {SIGALRM, "default", "R"},
      {SIGQUIT, "disarmed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + ", " + c.how);
    testing::TempDir dir("last-resort");
    const Ending e = run_child(dir, c.signal_number, c.how);
    ASSERT_TRUE(WIFSIGNALED(e.status)) << "status " << e.status;
    EXPECT_EQ(WTERMSIG(e.status), c.signal_number);
    EXPECT_EQ(e.reported, c.reported);
    EXPECT_TRUE(dir.empty()) << dir.entries() << " entries left";
  }
}

TEST(LastResortTest, WhatTheSignalFoundBeforeStillDecides) {
  {
    // A handler of the program's own: the file is removed first, then the handler runs.
    testing::TempDir dir("last-resort");
    const Ending e = run_child(dir, SIGUSR1, "handler");
    ASSERT_TRUE(WIFEXITED(e.status)) << "status " << e.status;
    EXPECT_EQ(WEXITSTATUS(e.status), 7);
    EXPECT_EQ(e.reported, "RP");
    EXPECT_TRUE(dir.empty()) << dir.entries() << " entries left";
  }
  {
    // Ignored by the parent (a shell's background job ignores SIGQUIT): it stays ignored.
    testing::TempDir dir("last-resort");
    const Ending e = run_child(dir, SIGQUIT, "ignored");
    ASSERT_TRUE(WIFEXITED(e.status)) << "status " << e.status;
    EXPECT_EQ(WEXITSTATUS(e.status), 0);
    EXPECT_EQ(e.reported, "");
    EXPECT_EQ(dir.entries(), 1u);  // the committed file
  }
}

}  // namespace
}  // namespace harkopix
