/*
 * Stores hardcopies that a scope sends unasked, until the listener finishes, fails or is stopped.
 * run_listen() checks the target directory, makes the driver and switches it to listen-only, and
 * only then moves it into a Gpib. listen_for_hardcopies() does the work and reports through
 * ListenLines, which turns the calls into progress, file names and error lines. ListenLines also
 * keeps the last stored name, which the closing message quotes.
 */
#include "cli/listen_command.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/stop_request.h"
#include "base/stop_signals.h"
#include "cli/command_output.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "workflow/listener.h"
#include "workflow/transfer_status.h"

namespace harkopix::cli {
namespace {

std::string hardcopies(int n) { return std::to_string(n) + (n == 1 ? " hardcopy" : " hardcopies"); }

// What the listener tells, on the standard streams.
class ListenLines final : public workflow::ListenReport {
 public:
  // The progress line is borrowed, not owned, and has to outlive this object.
  explicit ListenLines(ProgressLine* progress) : progress_(progress) {}

  void awaiting() override {
    progress_->show(stored_ == 0 ? "waiting for a hardcopy from the scope"
                                 : "waiting for a hardcopy from the scope (" + hardcopies(stored_) +
                                       " stored)");
  }
  void skipped(std::uint64_t bytes) override {
    progress_->clear();
    write_line(STDERR_FILENO, "harkopix: skipped " + std::to_string(bytes) +
                                  (bytes == 1 ? " byte" : " bytes") +
                                  " from the scope that were not part of a hardcopy");
  }
  // Starts a fresh status for each hardcopy. progress(), and over() with a byte count above zero,
  // dereference status_, so this call has to come before them.
  void waiting(Clock::time_point start) override { status_.emplace("a hardcopy", start); }
  void progress(std::uint64_t total, std::optional<std::uint64_t> whole) override {
    // on_progress() may return no text, and then the line stays as it was.
    if (auto text = status_->on_progress(total, whole, Clock::now())) progress_->show(*text);
  }
  // A hardcopy's last progress stays on its line; none showed for one without bytes.
  void over(std::uint64_t bytes) override {
    if (bytes == 0) return;
    // Shows the final figures, which the last on_progress() may not have given out, and then moves
    // to the next row so that later output does not overwrite them.
    progress_->show(status_->text(Clock::now()));
    progress_->end();
  }
  void stored(const workflow::TransferResult& result) override {
    ++stored_;
    last_ = result.stored.string();
    write_output(last_ + "\n");
    // The hardcopy counts as stored whatever becomes of its exports: a failed one gives an error
    // line, and the loop goes on with the next.
    for (const workflow::ExportResult& made : result.exports) {
      if (made.status.is_ok())
        write_output(made.path.string() + "\n");
      else
        write_error(STDERR_FILENO, made.status);
    }
  }
  void not_stored(const Status& cause) override { write_error(STDERR_FILENO, cause); }

  int stored_count() const { return stored_; }
  const std::string& last() const { return last_; }

 private:
  ProgressLine* progress_;
  std::optional<workflow::TransferStatus> status_;
  int stored_ = 0;
  std::string last_;
};

// A directory for the names that is not there would fail every hardcopy: told at once.
Status check_directory(const std::filesystem::path& directory) {
  std::error_code error;
  // An empty path passes unchecked. The error_code overloads do not throw, so a path that cannot
  // be examined is treated as no directory.
  if (directory.empty() || std::filesystem::is_directory(directory, error)) return Status::ok();
  // Trailing slashes would hide a plain file: "scans/" does not resolve when scans is a file, but
  // "scans" does, so the message can say that it is no directory. The size test keeps "/" itself
  // whole.
  std::string name = directory.string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return Status::not_found(
      "storing the hardcopies in " + directory.string(),
      std::string(std::filesystem::exists(name, error) ? "that is no directory"
                                                       : "there is no such directory") +
          "; create it, or give another directory");
}

}  // namespace

int run_listen(const Configuration& config) {
  Status s = check_directory(config.listen.directory);
  if (!s.is_ok()) {
    write_error(STDERR_FILENO, s);
    return kExitFailed;
  }
  std::unique_ptr<gpib::Driver> driver;
  s = make_configured_driver(config, &driver);
  // An interface that cannot listen unaddressed is refused before anything is opened.
  if (s.is_ok()) s = driver->listen_only();
  if (!s.is_ok()) {
    write_error(STDERR_FILENO, s);
    return kExitUsage;
  }
  // The driver is given away here, so listen_only() had to be called on it before this point.
  gpib::Gpib gpib(std::move(driver));
  gpib.set_trace(config.trace);
  StopSignals signals;
  ProgressLine progress(STDERR_FILENO, config.progress);
  ListenLines lines(&progress);
  const workflow::ListenResult result = workflow::listen_for_hardcopies(gpib, config.listen, lines);
  // Takes the waiting text off the terminal, so that the closing messages start on an empty row.
  progress.clear();
  // Reads "1 hardcopy was stored" or "3 hardcopies were stored"; the name of the last one follows
  // only when there is one.
  std::string stored =
      hardcopies(result.stored) + (result.stored == 1 ? " was" : " were") + " stored";
  if (result.stored > 0) stored += ", the last in " + lines.last();
  switch (result.outcome) {
    case workflow::Outcome::kDone:
      break;
    case workflow::Outcome::kStopped:
      // A stop names the count even when it is zero, whereas a failure below adds it only if
      // something was stored. The code and context of the cause are kept in both.
      write_error(STDERR_FILENO, Status::with_code(result.cause.code(), result.cause.context(),
                                                   result.cause.detail() + "; " + stored));
      break;
    case workflow::Outcome::kFailed:
    case workflow::Outcome::kNotReached:
      write_error(STDERR_FILENO,
                  result.stored > 0 ? Status::with_code(result.cause.code(), result.cause.context(),
                                                        result.cause.detail() + "; " + stored)
                                    : result.cause);
      break;
  }
  const int code = exit_code(result.outcome, termination_signal());
  return finish_output(code, result.stored > 0 ? stored : std::string());
}

}  // namespace harkopix::cli
