#include "console/terminal_mode.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/last_resort.h"
#include "base/posix_error.h"

namespace harkopix {
namespace {

constexpr cc_t kCtrlC = 0x03;

// What the signal paths need, set before they are armed.
volatile std::sig_atomic_t g_active = 0;
int g_fd = -1;
struct termios g_saved {};
struct termios g_raw {};      // as entered
struct termios g_current {};  // g_raw, or g_raw with the break signal; changed with the job
                              // control's signals blocked
char g_reset[256];
std::size_t g_reset_size = 0;

void put_back_mode() {
  if (g_reset_size > 0) {
    // A failed or short write changes nothing here: the mode is restored regardless.
    [[maybe_unused]] ssize_t w = write(g_fd, g_reset, g_reset_size);
  }
  tcsetattr(g_fd, TCSANOW, &g_saved);
}

// The hook of the last-resort path.
void restore_at_fatal_signal() {
  g_active = 0;
  put_back_mode();
}

sigset_t job_control_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace

Status TerminalModeGuard::enter(int fd, const std::string& reset_bytes,
                                std::unique_ptr<TerminalModeGuard>* guard) {
  struct termios saved {};
  if (tcgetattr(fd, &saved) != 0) return posix_error("reading the terminal mode");
  struct termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  g_fd = fd;
  g_saved = saved;
  g_raw = raw;
  g_current = raw;
  g_reset_size = std::min(reset_bytes.size(), sizeof(g_reset));
  std::memcpy(g_reset, reset_bytes.data(), g_reset_size);
  g_active = 1;
  arm_terminal_restore(restore_at_fatal_signal);
  if (tcsetattr(fd, TCSADRAIN, &raw) != 0) {
    Status s = posix_error("setting the terminal to raw mode");
    disarm_terminal_restore();
    g_active = 0;
    return s;
  }
  guard->reset(new TerminalModeGuard());
  (*guard)->active_ = true;
  return Status::ok();
}

TerminalModeGuard::~TerminalModeGuard() { restore(); }

void TerminalModeGuard::restore() {
  if (!active_) return;
  active_ = false;
  // The saved mode goes back before the last-resort hook is disarmed, so that a fatal signal
  // in between finds the terminal restored either way; a stop or continue waits until the
  // guard is inactive, since a continue in between would bring raw mode back for good.
  const sigset_t block = job_control_signals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &block, &old);
  tcsetattr(g_fd, TCSADRAIN, &g_saved);
  disarm_terminal_restore();
  g_active = 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Status TerminalModeGuard::set_break_signal(bool on) {
  if (!active_) return Status::internal("switching Ctrl-C", "the terminal is not in raw mode");
  struct termios mode = g_raw;
  if (on) {
    mode.c_lflag |= ISIG | NOFLSH;
    mode.c_cc[VINTR] = kCtrlC;
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  }
  const sigset_t block = job_control_signals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &block, &old);
  g_current = mode;
  const int r = tcsetattr(g_fd, TCSANOW, &mode);
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (r != 0) {
    return posix_error(on ? "making Ctrl-C a signal" : "making Ctrl-C a key again", err);
  }
  return Status::ok();
}

void TerminalModeGuard::leave_for_stop() {
  if (g_active != 0) put_back_mode();
}

void TerminalModeGuard::back_from_stop() {
  if (g_active != 0) tcsetattr(g_fd, TCSANOW, &g_current);
}

}  // namespace harkopix
