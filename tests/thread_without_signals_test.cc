// A helper thread blocks every signal from its first instant, and the thread that starts it
// keeps its own mask: a stop signal still reaches the main thread's handler.
#include "base/thread_without_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

namespace harkopix {
namespace {

sigset_t current_mask() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

TEST(ThreadWithoutSignalsTest, TheThreadBlocksEverySignalAndTheCallersMaskStays) {
  // The caller blocks SIGUSR2 and nothing else of these.
  sigset_t usr2, old;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_SETMASK, &usr2, &old);
  sigset_t inside;
  sigemptyset(&inside);
  thread_without_signals([&inside] { inside = current_mask(); }).join();
  const sigset_t after = current_mask();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGCHLD, SIGWINCH}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(sigismember(&inside, s), 1);
    EXPECT_EQ(sigismember(&after, s), 0);
  }
  EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
}

}  // namespace
}  // namespace harkopix
