// HARKOPIX: hardcopies from 11K/CSA sampling scopes over GPIB, stored as TIFF files. Without
// options the interactive program, which ends with exit code 0 on every way out and the
// terminal as it was; with --address one capture, with --list the instruments on the bus, each
// with exit codes of its own (cli/exit_codes.h). A write that fails (a closed standard output,
// a file over the size limit) is a failed write, never the end of the program. Standard input,
// output and error are open (on /dev/null when they were closed) before anything else is.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/standard_descriptors.h"
#include "base/write_all.h"
#include "base/write_signals.h"
#include "cli/capture_command.h"
#include "cli/command_line.h"
#include "cli/command_output.h"
#include "cli/configuration.h"
#include "cli/exit_codes.h"
#include "cli/help_text.h"
#include "cli/list_command.h"
#include "console/console.h"
#include "console/console_device.h"
#include "gpib/gpib.h"
#include "workflow/run.h"

namespace cli = harkopix::cli;
using Action = cli::CommandLine::Action;

int main(int argc, char** argv) {
  if (!harkopix::open_standard_descriptors()) {
    harkopix::write_all(STDERR_FILENO,
                        "harkopix: /dev/null could not be opened for a closed standard input, "
                        "output or error; start harkopix with all three open\n",
                        "writing the start-up error");
    return cli::kExitFailed;
  }
  harkopix::ignore_write_signals();
  cli::CommandLine line;
  harkopix::Status s =
      cli::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), &line);
  if (!s.is_ok()) {
    harkopix::write_all(STDERR_FILENO, cli::usage_error_text(s), "writing the usage error");
    return cli::kExitUsage;
  }
  if (line.action == Action::kHelp || line.action == Action::kVersion) {
    const std::string text = line.action == Action::kHelp ? cli::usage_text() : cli::version_text();
    cli::write_output(text);
    return cli::finish_output(cli::kExitDone);
  }

  cli::Configuration config;
  const cli::Terminals terminals{isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
  s = cli::make_configuration(line, harkopix::process_env, terminals, &config);
  if (cli::is_usage_error(s)) {
    harkopix::write_all(STDERR_FILENO, cli::usage_error_text(s), "writing the usage error");
    return cli::kExitUsage;
  }
  if (!s.is_ok()) {
    cli::write_error(STDERR_FILENO, s);
    return cli::kExitUsage;
  }
  if (config.action == Action::kCapture) return cli::run_capture(config);
  if (config.action == Action::kList) return cli::run_list(config);

  std::unique_ptr<harkopix::gpib::Driver> driver;
  if (config.interface) {
    s = cli::make_configured_driver(config, &driver);
    if (!s.is_ok()) {
      cli::write_error(STDERR_FILENO, s);
      return cli::kExitUsage;
    }
  }
  harkopix::Console console(harkopix::make_console_device());
  harkopix::gpib::Gpib gpib =
      driver ? harkopix::gpib::Gpib(std::move(driver), config.interface->origin)
             : harkopix::gpib::Gpib(harkopix::process_env);
  // A driver library's lines on standard error join the causes it gives.
  gpib.set_diagnostics(console.diagnostics());
  harkopix::workflow::run(console, gpib, harkopix::process_env, {.png = config.png});
  return cli::kExitDone;
}
