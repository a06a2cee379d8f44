// A fresh process for the last-resort test: the handlers are installed once per process, by the
// first registration, so each case needs a start of its own. It writes a temporary file for
// DIR/SCOPE1.TIF through AtomicFile, arms a terminal-restore hook that writes "R" to standard
// output, and raises SIGNAL. HOW sets what the signal found before the first registration:
// "default" (SIG_DFL, as at a program's start: no sanitizer's handler), "disarmed" (the same,
// with the hook disarmed again), "handler" (a handler that writes "P" and exits with 7) or
// "ignored" (SIG_IGN; then the file is committed and the exit code is 0).
// Usage: last_resort_child DIR SIGNAL HOW
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/atomic_file.h"
#include "base/last_resort.h"

namespace {

void report_restore() { [[maybe_unused]] ssize_t w = write(STDOUT_FILENO, "R", 1); }

extern "C" void previous_handler(int) {
  [[maybe_unused]] ssize_t w = write(STDOUT_FILENO, "P", 1);
  _exit(7);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::filesystem::path dir = argv[1];
  const int signal_number = std::atoi(argv[2]);
  const std::string_view how = argv[3];
  if (how == "handler") {
    std::signal(signal_number, previous_handler);
  } else if (how == "ignored") {
    std::signal(signal_number, SIG_IGN);
  } else {
    std::signal(signal_number, SIG_DFL);
  }
  harkopix::AtomicFile file;
  if (!file.create(dir / "SCOPE1.TIF") || !file.write("II*\0", 4)) return 3;
  harkopix::arm_terminal_restore(report_restore);
  if (how == "disarmed") harkopix::disarm_terminal_restore();
  raise(signal_number);
  return file.commit() ? 0 : 4;
}
