#include "cli/capture_command.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/standard_descriptors.h"
#include "base/stop_request.h"
#include "base/stop_signals.h"
#include "cli/command_output.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "workflow/repeated_capture.h"

namespace harkopix::cli {
namespace {

// A directory for the automatic names (-o DIR/) that is not there would fail each capture
// alike: it is told once, before the scope is asked.
Status check_directory(const Configuration& config) {
  const std::filesystem::path& directory = config.capture.directory;
  std::error_code error;
  if (config.capture.output != workflow::OneShotRequest::Output::kAutomatic || directory.empty() ||
      std::filesystem::is_directory(directory, error))
    return Status::ok();
  // "afile/" names nothing to the system: what stands there is asked for without the '/'.
  std::string name = directory.string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::string what = config.repetition.count > 1 ? "the hardcopies" : "the hardcopy";
  return Status::not_found(
      "storing " + what + " in " + directory.string(),
      std::string(std::filesystem::exists(name, error) ? "that is no directory"
                                                       : "there is no such directory") +
          "; nothing was asked of the scope; create it, or give another directory");
}

}  // namespace

int run_capture(const Configuration& config) {
  // A standard output that was closed at the start is /dev/null by now: the hardcopy would
  // be gone, so the scope is not even asked for it.
  if (config.capture.output == workflow::OneShotRequest::Output::kDescriptor &&
      config.capture.descriptor == STDOUT_FILENO && standard_descriptor_was_closed(STDOUT_FILENO)) {
    write_error(STDERR_FILENO,
                Status::invalid("writing the hardcopy to standard output",
                                "standard output is closed, so the bytes would be lost; nothing "
                                "was asked of the scope; send it to a file or a pipe (> FILE, "
                                "| PROGRAM), or give -o FILE"));
    return kExitFailed;
  }
  Status s = check_directory(config);
  if (!s.is_ok()) {
    write_error(STDERR_FILENO, s);
    return kExitFailed;
  }
  std::unique_ptr<gpib::Driver> driver;
  s = make_configured_driver(config, &driver);
  if (!s.is_ok()) {
    write_error(STDERR_FILENO, s);
    return kExitUsage;
  }
  gpib::Gpib gpib(std::move(driver));
  gpib.set_trace(config.trace);
  StopSignals signals;
  ProgressLine progress(STDERR_FILENO, config.progress);
  const int count = config.repetition.count;
  std::string last_stored;
  // Each capture is told as it ends: a script reading standard output gets each name while
  // the next capture is under way. Of a series, a failure says which capture it was.
  const auto report = [&](int number, const workflow::OneShotResult& result) {
    progress.end();
    if (result.outcome != workflow::Outcome::kDone) {
      write_error(STDERR_FILENO, count == 1
                                     ? result.cause
                                     : result.cause.within("capture " + std::to_string(number) +
                                                           " of " + std::to_string(count)));
      return;
    }
    if (!result.stored.empty()) {
      write_output(result.stored.string() + "\n");
      last_stored = result.stored.string();
    }
    // Standard output names stored files; a hardcopy that went into a FIFO or a device is none.
    if (!result.written_into.empty())
      write_line(STDERR_FILENO,
                 "harkopix: the hardcopy (" + std::to_string(result.bytes) + " bytes) went into " +
                     shown_safely(result.written_into.string()) + "; no file was stored");
    // The exports come after: one that cannot be made is told, and the stored hardcopy stays
    // a success.
    for (const workflow::ExportResult& made : result.exports) {
      if (made.status.is_ok())
        write_output(made.path.string() + "\n");
      else
        write_error(STDERR_FILENO, made.status);
    }
  };
  const workflow::RepetitionResult series = workflow::capture_repeatedly(
      gpib, config.capture, config.repetition,
      [&progress](const std::string& text) { progress.show(text); }, report,
      // A wait for another client is told whatever standard error is, as a message is.
      [&progress](const std::string& text) {
        progress.clear();
        write_line(STDERR_FILENO, "harkopix: " + text);
      });
  progress.end();
  if (series.outcome == workflow::Outcome::kStopped && !series.cause.is_ok())
    write_error(STDERR_FILENO, series.cause);
  const int code = exit_code(series.outcome, termination_signal());
  // A name that did not reach its reader fails the run, and the message names the stored file.
  std::string done;
  if (count == 1 && !last_stored.empty()) done = "the hardcopy is stored in " + last_stored;
  if (count > 1 && series.stored > 0)
    done = std::to_string(series.stored) + " of " + std::to_string(count) +
           " hardcopies are stored, the last in " + last_stored;
  return finish_output(code, done);
}

}  // namespace harkopix::cli
