#include "console/stderr_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/posix_error.h"
#include "base/thread_without_signals.h"
#include "base/write_all.h"

namespace harkopix {
namespace {

constexpr const char* kDoing = "capturing standard error";

// The most one take-in reads, so that a writer that never stops cannot hold the lines' lock
// for ever; the thread comes back for the rest at once.
constexpr std::size_t kMostPerTakeIn = std::size_t{1024} * 1024;

void close_quietly(int fd) {
  if (fd >= 0) close(fd);
}

// The errno of the calls made here is nobody else's business.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno&) = delete;
  KeepErrno& operator=(const KeepErrno&) = delete;

 private:
  int saved_;
};

}  // namespace

Status StderrCapture::start(int fd, std::unique_ptr<StderrCapture>* capture, std::size_t max_lines,
                            std::size_t max_line_bytes) {
  // A descriptor that is not open would be taken by the pipe itself.
  if (fcntl(fd, F_GETFD) < 0) return posix_error(kDoing);
  int data[2] = {-1, -1};
  int wake[2] = {-1, -1};
  // The write end stays blocking: a writer waits while the pipe is full, for the moment the
  // thread needs to empty it, and loses nothing.
  if (pipe2(data, O_CLOEXEC) != 0) return posix_error(kDoing);
  const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  Status failed;
  if (saved < 0 || fcntl(data[0], F_SETFL, O_NONBLOCK) != 0 || pipe2(wake, O_CLOEXEC) != 0)
    failed = posix_error(kDoing);
  if (failed.is_ok()) {
    if (fd == STDERR_FILENO) std::fflush(stderr);
    int r = 0;
    do {
      r = dup2(data[1], fd);
    } while (r < 0 && errno == EINTR);
    if (r < 0) failed = posix_error(kDoing);
  }
  close_quietly(data[1]);
  if (!failed.is_ok()) {
    close_quietly(data[0]);
    close_quietly(saved);
    close_quietly(wake[0]);
    close_quietly(wake[1]);
    return failed;
  }
  std::unique_ptr<StderrCapture> c(
      new StderrCapture(fd, saved, data[0], wake[0], wake[1], max_lines, max_line_bytes));
  // With every signal blocked, the thread never takes one meant for the console.
  c->thread_ = thread_without_signals([p = c.get()] { p->drain_thread(); });
  *capture = std::move(c);
  return Status::ok();
}

StderrCapture::StderrCapture(int fd, int saved, int read_end, int wake_read, int wake_write,
                             std::size_t max_lines, std::size_t max_line_bytes)
    : fd_(fd),
      saved_(saved),
      read_end_(read_end),
      wake_read_(wake_read),
      wake_write_(wake_write),
      lines_(max_lines, max_line_bytes) {}

StderrCapture::~StderrCapture() { finish(); }

void StderrCapture::finish() {
  if (saved_ < 0) return;
  KeepErrno keep;
  if (fd_ == STDERR_FILENO) std::fflush(stderr);
  while (dup2(saved_, fd_) < 0 && errno == EINTR) {
  }
  close(saved_);
  saved_ = -1;
  // From the thread itself only through std::terminate, which ends the process: the lines
  // it may be taking in are left as they are.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  [[maybe_unused]] const Status woken = write_all(wake_write_, "x", kDoing);
  if (thread_.joinable()) thread_.join();
  std::string report;
  {
    std::lock_guard lock(mutex_);
    take_in_locked();
    at_end_ = true;
    close(read_end_);
    read_end_ = -1;
    report = lines_.report();
  }
  close(wake_read_);
  close(wake_write_);
  wake_read_ = wake_write_ = -1;
  [[maybe_unused]] const Status written = write_all(fd_, report, "writing standard error");
}

DiagnosticLines::Mark StderrCapture::mark() {
  KeepErrno keep;
  std::lock_guard lock(mutex_);
  take_in_locked();
  return lines_.next_number();
}

DiagnosticLines::Since StderrCapture::since(Mark mark) {
  KeepErrno keep;
  std::lock_guard lock(mutex_);
  take_in_locked();
  return lines_.since(mark);
}

void StderrCapture::drain_thread() {
  pollfd p[2] = {{read_end_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  for (;;) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if (p[0].revents != 0) {
      std::lock_guard lock(mutex_);
      if (!take_in_locked()) return;
    }
  }
}

bool StderrCapture::take_in_locked() {
  if (at_end_) return false;
  char buf[16 * 1024];
  std::size_t taken = 0;
  while (taken < kMostPerTakeIn) {
    const ssize_t n = read(read_end_, buf, sizeof buf);
    if (n > 0) {
      lines_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    at_end_ = true;  // every writer is gone (or the pipe failed): nothing more comes
    return false;
  }
  return true;
}

}  // namespace harkopix
