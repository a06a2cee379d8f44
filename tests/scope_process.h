// ScopeProcess: build/harkopix-scope run as a separate process for the back-end tests. It
// reads the server's printed lines up to "ready" to learn the pseudo-terminal path and the
// TCP port, and ends the process: SIGTERM when destroyed or stopped (SIGKILL if it does not end),
// SIGKILL when killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace harkopix::testing {

class ScopeProcess {
 public:
  // Starts harkopix-scope with these arguments; ok() tells whether it printed "ready".
  explicit ScopeProcess(const std::vector<std::string>& args) {
    // Everything the child needs is made before fork(): only exec-safe calls after it.
    std::string program = HARKOPIX_SCOPE_PATH;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    read_lines(out[0]);
    ::close(out[0]);
  }
  ~ScopeProcess() { stop(); }

  bool ok() const { return ready_; }
  const std::string& pty_path() const { return pty_; }
  int tcp_port() const { return port_; }
  const std::string& output() const { return text_; }

  // Asks the server to end (SIGTERM) and waits up to 5 s; true when it ended by itself with
  // exit code 0. Otherwise it is killed.
  bool stop() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      ::usleep(10000);
    }
    kill();
    return false;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  void read_lines(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char c;
      if (::read(fd, &c, 1) != 1) return;
      text_.push_back(c);
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line == "ready") {
        ready_ = true;
        return;
      }
      const std::string pty = "prologix-pty ", tcp = "prologix-tcp ";
      if (line.rfind(pty, 0) == 0) pty_ = line.substr(pty.size());
      if (line.rfind(tcp, 0) == 0) port_ = std::stoi(line.substr(line.rfind(':') + 1));
      line.clear();
    }
  }

  pid_t pid_ = -1;
  bool ready_ = false;
  std::string pty_;
  int port_ = 0;
  std::string text_;
};

}  // namespace harkopix::testing
