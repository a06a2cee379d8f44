// HARKOPIX: hardcopies from 11K/CSA sampling scopes over GPIB, stored as TIFF files. Without
// options the interactive program, which ends with exit code 0 on every way out and the
// terminal as it was; with --address one capture, with --list the instruments on the bus, each
// with exit codes of its own (cli/exit_codes.h). A write that fails (a closed standard output,
// a file over the size limit) is a failed write, never the end of the program. Standard input,
// output and error are open (on /dev/null when they were closed) before anything else is. An
// exception that reaches the top (memory that ran out where nothing else took it) is told on
// standard error once the terminal is restored, and ends a command with exit code 1.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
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
#include "cli/export_settings.h"
#include "cli/help_text.h"
#include "cli/list_command.h"
#include "cli/listen_command.h"
#include "console/console.h"
#include "console/console_device.h"
#include "gpib/gpib.h"
#include "workflow/run.h"

namespace cli = harkopix::cli;
using Action = cli::CommandLine::Action;

namespace {

// The program; *interactive is set once the run is the interactive one.
int run_program(int argc, char** argv, bool* interactive) {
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
  // The trace is open before anything is sent, and outlives every run below.
  std::unique_ptr<harkopix::gpib::BusTrace> trace;
  s = cli::open_trace(&config, &trace);
  if (!s.is_ok()) {
    cli::write_error(STDERR_FILENO, s);
    return cli::kExitUsage;
  }
  if (config.action == Action::kCapture) return cli::run_capture(config);
  if (config.action == Action::kList) return cli::run_list(config);
  if (config.action == Action::kListen) return cli::run_listen(config);

  std::unique_ptr<harkopix::gpib::Driver> driver;
  if (config.interface) {
    s = cli::make_configured_driver(config, &driver);
    if (!s.is_ok()) {
      cli::write_error(STDERR_FILENO, s);
      return cli::kExitUsage;
    }
  }
  *interactive = true;
  harkopix::Console console(harkopix::make_console_device());
  harkopix::gpib::Gpib gpib =
      driver ? harkopix::gpib::Gpib(std::move(driver), config.interface->origin)
             : harkopix::gpib::Gpib(cli::driver_at_first_find(harkopix::process_env, config.trace));
  gpib.set_trace(config.trace);
  // A driver library's lines on standard error join the causes it gives.
  gpib.set_diagnostics(console.diagnostics());
  harkopix::workflow::run(console, gpib, harkopix::process_env,
                          {.exports = config.exports, .interface_text = config.interface_text});
  return cli::kExitDone;
}

// One line on standard error, made without asking for memory: it may be what ran out.
void report_failure(const char* what, const char* detail, const char* to_do) {
  char line[768];
  const int n = std::snprintf(line, sizeof line,
                              "harkopix: the run was ended by an unexpected failure: %s%s%s%s; %s; "
                              "a file stored before it stays stored\n",
                              what, *detail ? " (" : "", detail, *detail ? ")" : "", to_do);
  if (n > 0)
    harkopix::write_all(STDERR_FILENO, line, std::min(static_cast<std::size_t>(n), sizeof line - 1),
                        "writing the failure");
}

}  // namespace

int main(int argc, char** argv) {
  if (!harkopix::open_standard_descriptors()) {
    harkopix::write_all(STDERR_FILENO,
                        "harkopix: /dev/null could not be opened for a closed standard input, "
                        "output or error; start harkopix with all three open\n",
                        "writing the start-up error");
    return cli::kExitFailed;
  }
  // Whatever left the run, the objects on its way out (the console, the files under their
  // temporary names) have been undone when a handler below runs.
  bool interactive = false;
  try {
    return run_program(argc, argv, &interactive);
  } catch (const std::bad_alloc&) {
    report_failure("out of memory", "", "free some, or raise the limit (ulimit -v), and try again");
  } catch (const std::system_error& e) {
    report_failure("the system refused a resource", e.what(),
                   "free memory or processes, or raise the limits (ulimit -v, ulimit -u), and "
                   "try again");
  } catch (const std::exception& e) {
    report_failure("an internal error", e.what(), "try again, and report it if it stays");
  } catch (...) {
    report_failure("an internal error", "", "try again, and report it if it stays");
  }
  // The interactive program ends with 0 on every way out; a command tells the failure.
  return interactive ? cli::kExitDone : cli::kExitFailed;
}
