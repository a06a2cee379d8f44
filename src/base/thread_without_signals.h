// Starting a helper thread (the host lookup, the file writer) that blocks every signal from its
// first instant, so that it never takes one meant for the program's main thread: the stop
// signals' handlers and the terminal's restoring run there. A new thread takes its creator's
// mask, so the caller's is widened around the start and put back after it, also when the start
// throws. Thread-safe.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace harkopix {

template <class Body>
std::thread thread_without_signals(Body&& body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  struct Restore {
    const sigset_t* old;
    ~Restore() { pthread_sigmask(SIG_SETMASK, old, nullptr); }
  } restore{&old};
  return std::thread(std::forward<Body>(body));
}

}  // namespace harkopix
