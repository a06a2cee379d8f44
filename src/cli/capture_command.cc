#include "cli/capture_command.h"

#include <unistd.h>

#include "base/standard_descriptors.h"
#include "base/stop_request.h"
#include "base/stop_signals.h"
#include "cli/command_output.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"

namespace harkopix::cli {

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
  std::unique_ptr<gpib::Driver> driver;
  Status s = make_configured_driver(config, &driver);
  if (!s.is_ok()) {
    write_error(STDERR_FILENO, s);
    return kExitUsage;
  }
  gpib::Gpib gpib(std::move(driver));
  StopSignals signals;
  ProgressLine progress(STDERR_FILENO, config.progress);
  const workflow::OneShotResult result = workflow::capture_once(
      gpib, config.capture, [&progress](const std::string& text) { progress.show(text); });
  progress.end();
  if (result.outcome != workflow::Outcome::kDone) {
    write_error(STDERR_FILENO, result.cause);
    return exit_code(result.outcome, termination_signal());
  }
  if (!result.stored.empty()) write_output(result.stored.string() + "\n");
  // Standard output names stored files; a hardcopy that went into a FIFO or a device is none.
  if (!result.written_into.empty())
    write_line(STDERR_FILENO,
               "harkopix: the hardcopy (" + std::to_string(result.bytes) + " bytes) went into " +
                   shown_safely(result.written_into.string()) + "; no file was stored");
  // The exports come after: one that cannot be made is told, and the stored hardcopy stays a
  // success.
  for (const workflow::ExportResult& made : result.exports) {
    if (made.status.is_ok())
      write_output(made.path.string() + "\n");
    else
      write_error(STDERR_FILENO, made.status);
  }
  // A name that did not reach its reader fails the run, and the message names the stored file.
  std::string done;
  if (!result.stored.empty()) done = "the hardcopy is stored in " + result.stored.string();
  return finish_output(kExitDone, done);
}

}  // namespace harkopix::cli
