// ScopeProcess: harkopix-scope, or another peer that prints its endpoints the same way,
// started as a process of its own for a test, with its printed lines ("vxi11 127.0.0.1:40123",
// "ready") read back. The destructor ends it (SIGTERM, then
// SIGKILL after a few seconds) and reaps it; a test process that ends without it (a death
// test's child by _Exit, a crash) has it sent SIGTERM by the kernel, so that no peer outlives
// its test. Not thread-safe, and made on a thread that outlives it (the kernel's signal
// follows the thread that started the peer).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harkopix::testing {

class ScopeProcess {
 public:
  // Runs the harkopix-scope the build made with `args` and waits up to 10 s for "ready".
  // ok() is false (and error() says why) when it did not get there.
  explicit ScopeProcess(const std::vector<std::string>& args);
  // The same for another program (argv[0] is `program`).
  ScopeProcess(const std::string& program, const std::vector<std::string>& args);
  ~ScopeProcess();
  ScopeProcess(const ScopeProcess&) = delete;
  ScopeProcess& operator=(const ScopeProcess&) = delete;

  bool ok() const { return error_.empty(); }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  const std::vector<std::string>& lines() const { return lines_; }
  // Everything it printed, for failure messages.
  std::string output() const;
  // The port of the "vxi11 ADDRESS:PORT" line, 0 when there is none.
  int vxi11_port() const;
  // The port of the "prologix-tcp ADDRESS:PORT" line, 0 when there is none.
  int tcp_port() const;
  // The device of the "prologix-pty PATH" line, empty when there is none.
  std::string pty_path() const;
  // Sends the signal and waits until the process has ended.
  void kill_now(int signal_number);
  void kill() { kill_now(9); }
  // Asks it to end (SIGTERM) and waits up to 5 s; true when it ended by itself with exit code
  // 0. Otherwise it is killed.
  bool stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::vector<std::string> lines_;
  std::string error_;
};

}  // namespace harkopix::testing
