/*
 * Forks and execs a peer with its standard output on a pipe, then collects its lines until
 * "ready". A second pipe tells a failed exec from a good one: the child's errno arrives, or end of
 * file. The endpoint getters search the lines the constructor kept, so nothing printed after
 * "ready" is seen. A pid_ above 0 stands for a child still to be reaped; stop() and kill_now() set
 * it to -1 afterwards, so no later signal can reach a reused pid.
 */
#include "scope_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace harkopix::testing {

ScopeProcess::ScopeProcess(const std::vector<std::string>& args)
    : ScopeProcess(HARKOPIX_SCOPE_BIN, args) {}

ScopeProcess::ScopeProcess(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  int exec_fds[2];  // what the child says when the exec fails; closed by a good exec
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  if (pipe2(exec_fds, O_CLOEXEC) != 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    error_ = "pipe failed";
    return;
  }
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into argv_text, which must stay unchanged until the exec. Both are built
  // before the fork because allocating is not async-signal-safe.
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Taken before the fork: if the parent dies before prctl takes effect, no signal comes, but
  // getppid() then differs from this.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to the exec: the test may have threads. The peer
    // is told to end (SIGTERM) when the test process ends without ending it: a death test's
    // child that leaves by _Exit, a crash, a kill.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    // The copy dup2 makes has no close-on-exec flag, so it outlives the exec.
    if (dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(127);
    // Nothing else of ours (a death test's pipe, say) may stay open in the server.
    for (int fd = STDERR_FILENO + 1; fd < exec_fds[1]; ++fd) close(fd);
    // exec_fds[1] alone is spared, to carry errno. Were it 6, the loop would close 3 to 5 and this
    // call 7 upwards.
    close_range(static_cast<unsigned>(exec_fds[1]) + 1, ~0U, 0);
    execve(argv[0], argv.data(), environ);
    const int e = errno;
    [[maybe_unused]] const ssize_t told = write(exec_fds[1], &e, sizeof e);
    _exit(127);
  }
  // Saved at once, since the closes below may overwrite errno.
  const int fork_errno = errno;
  close(pipe_fds[1]);
  // While the parent held this write end, the read below would never meet end of file after a good
  // exec.
  close(exec_fds[1]);
  out_ = pipe_fds[0];
  if (pid_ < 0) {
    close(exec_fds[0]);
    error_ = "cannot start " + program + ": " + std::strerror(fork_errno);
    return;
  }
  int exec_errno = 0;
  ssize_t told = 0;
  // Zero bytes also come when the child leaves before the exec; the reading loop then meets end of
  // output and reports the peer as not ready.
  do told = read(exec_fds[0], &exec_errno, sizeof exec_errno);
  while (told < 0 && errno == EINTR);
  close(exec_fds[0]);
  if (told == static_cast<ssize_t>(sizeof exec_errno)) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    error_ = "cannot start " + program + ": " + std::strerror(exec_errno);
    return;
  }
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    // The short wait lets the deadline be checked while the peer is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines_.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      if (lines_.back() == "ready") return;
    }
  }
  // pid_ is kept here, so a peer that is merely slow is still ended by the destructor.
  error_ = program + " did not become ready";
}

ScopeProcess::~ScopeProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop already reaped the child, this gives -1, not 0, so SIGKILL goes only to one
    // still running after about 3 s.
    if (waitpid(pid_, &status, WNOHANG) == 0) kill_now(SIGKILL);
  }
  if (out_ >= 0) close(out_);
}

void ScopeProcess::kill_now(int signal_number) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal_number);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {

// The text after "<kind> " on the line that starts so, empty when there is none.
std::string endpoint(const std::vector<std::string>& lines, const std::string& kind) {
  for (const auto& l : lines)
    if (l.rfind(kind + " ", 0) == 0) return l.substr(kind.size() + 1);
  return "";
}

int port_of(const std::string& where) {
  const auto colon = where.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(where.c_str() + colon + 1);
}

}  // namespace

std::string ScopeProcess::output() const {
  std::string text = error_;
  for (const auto& l : lines_) text += "\n" + l;
  return text;
}

int ScopeProcess::vxi11_port() const { return port_of(endpoint(lines_, "vxi11")); }
int ScopeProcess::tcp_port() const { return port_of(endpoint(lines_, "prologix-tcp")); }
std::string ScopeProcess::pty_path() const { return endpoint(lines_, "prologix-pty"); }

bool ScopeProcess::stop() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill_now(SIGKILL);
  return false;
}

}  // namespace harkopix::testing
