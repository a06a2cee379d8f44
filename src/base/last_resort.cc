#include "base/last_resort.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace harkopix {
namespace {

constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                 SIGILL,  SIGUSR1, SIGUSR2, SIGALRM};
constexpr int kFatalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

// A capture has one temporary file; a few slots leave room for more than one at a time.
constexpr int kSlots = 4;
struct Slot {
  volatile std::sig_atomic_t in_use;  // set only once `path` is whole
  char path[PATH_MAX];
};
Slot g_files[kSlots];

std::atomic<TerminalRestoreHook> g_restore{nullptr};
static_assert(std::atomic<TerminalRestoreHook>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

bool g_installed = false;
struct sigaction g_previous[kFatalCount];

extern "C" void on_fatal(int signal_number) {
  if (TerminalRestoreHook restore = g_restore.exchange(nullptr)) restore();
  for (Slot& s : g_files) {
    if (s.in_use != 0) {
      unlink(s.path);
      s.in_use = 0;
    }
  }
  for (int i = 0; i < kFatalCount; ++i) {
    if (kFatalSignals[i] == signal_number) sigaction(signal_number, &g_previous[i], nullptr);
  }
  // Blocked while we run, the signal strikes again, with its old disposition, as soon as this
  // handler returns (a fault would strike again anyway: the instruction runs once more).
  raise(signal_number);
}

void install_once() {
  if (g_installed) return;
  g_installed = true;
  struct sigaction sa {};
  sa.sa_handler = on_fatal;
  sigemptyset(&sa.sa_mask);
  // One at a time: a second fatal signal waits until the first has done its work.
  for (int s : kFatalSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = 0;
  for (int i = 0; i < kFatalCount; ++i) {
    struct sigaction old {};
    sigaction(kFatalSignals[i], nullptr, &old);
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    g_previous[i] = old;
    sigaction(kFatalSignals[i], &sa, nullptr);
  }
}

}  // namespace

bool remember_temporary_file(const char* path) {
  install_once();
  const std::size_t size = std::strlen(path) + 1;
  if (size > sizeof(Slot::path)) return false;
  for (Slot& s : g_files) {
    if (s.in_use != 0) continue;
    std::memcpy(s.path, path, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.in_use = 1;
    return true;
  }
  return false;
}

void forget_temporary_file(const char* path) {
  for (Slot& s : g_files) {
    if (s.in_use != 0 && std::strcmp(s.path, path) == 0) {
      s.in_use = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      return;
    }
  }
}

void arm_terminal_restore(TerminalRestoreHook hook) {
  install_once();
  g_restore.store(hook);
}

void disarm_terminal_restore() { g_restore.store(nullptr); }

}  // namespace harkopix
