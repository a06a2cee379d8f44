// StderrCapture: standard error (or any descriptor) turned into a pipe that the program reads,
// so that what a driver library writes there cannot reach the screen while the full-screen
// console is up. A thread of its own drains the pipe as bytes come, so a writer never waits
// long, however much it writes; mark() and since() take in what is in the pipe before they
// answer, so the lines written by a call that has returned are there. Of what comes, the last
// kMaxLines lines of at most kMaxLineBytes bytes each are kept (KeptLines); finish() puts the
// descriptor back and writes the kept lines to it, with a note of how many were not kept.
//
// Owned by the terminal device, which finishes it after the terminal is restored. The
// last-resort path of a fatal signal does not: the kept lines are lost with the process.
// Thread-safe (mark() and since() may be called from any thread); finish() from one.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "base/diagnostic_lines.h"
#include "base/status.h"
#include "console/kept_lines.h"

namespace harkopix {

class StderrCapture final : public DiagnosticLines {
 public:
  static constexpr std::size_t kMaxLines = 64;
  static constexpr std::size_t kMaxLineBytes = 1024;

  // Points `fd` at the write end of a new pipe and starts the thread that drains it. On
  // failure `fd` is as it was and *capture untouched.
  static Status start(int fd, std::unique_ptr<StderrCapture>* capture,
                      std::size_t max_lines = kMaxLines,
                      std::size_t max_line_bytes = kMaxLineBytes);
  ~StderrCapture() override;  // finish()
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Points `fd` back at what it was, takes in what is left in the pipe, ends the thread and
  // writes KeptLines::report() to `fd`. Later calls do nothing; the kept lines can still be
  // asked for.
  void finish();

  Mark mark() override;
  Since since(Mark mark) override;

 private:
  StderrCapture(int fd, int saved, int read_end, int wake_read, int wake_write,
                std::size_t max_lines, std::size_t max_line_bytes);
  void drain_thread();
  // Reads what the pipe holds into lines_; false once the pipe is at its end. Holds mutex_.
  bool take_in_locked();

  const int fd_;
  int saved_;      // what fd_ was; -1 once it is back
  int read_end_;   // non-blocking
  int wake_read_;  // the thread's signal to end
  int wake_write_;
  std::mutex mutex_;
  KeptLines lines_;      // under mutex_
  bool at_end_ = false;  // under mutex_: every write end is closed
  std::thread thread_;
};

}  // namespace harkopix
