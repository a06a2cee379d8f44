// The configuration a run of harkopix goes by, built from the command line, the environment
// and the configuration file: which run it is, the interface (resolve_configuration() of
// gpib_config.h is the one place that puts --interface over HARKOPIX_GPIB over the files),
// and what a one-shot capture is to do. A setting with a source of its own gets a member here
// and its line in make_configuration(). Plain data, and one function that reads nothing but
// the files resolve_configuration() reads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/status.h"
#include "cli/command_line.h"
#include "gpib/bus_trace.h"
#include "gpib/config_text.h"
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "workflow/image/exports.h"
#include "workflow/listener.h"
#include "workflow/one_shot.h"
#include "workflow/repeated_capture.h"

namespace harkopix::cli {

// Which of the standard streams are terminals.
struct Terminals {
  bool standard_output = false;
  bool standard_error = false;
};

struct Configuration {
  CommandLine::Action action = CommandLine::Action::kInteractive;
  // Resolved here for a capture and the list (a bad one is a configuration error before
  // anything is opened), and for the interactive program when --interface gives it. Without
  // --interface the interactive program resolves it at its first find, as it always has, and
  // shows a failure on its screen.
  std::optional<gpib::InterfaceChoice> interface;
  workflow::OneShotRequest capture;  // for kCapture
  workflow::Repetition repetition;   // for kCapture: how many, how far apart
  workflow::ListenRequest listen;    // for kListen
  bool progress = false;             // progress on standard error: a terminal, and no --quiet
  // The exports beside each stored hardcopy: --png, or png = yes in the configuration file
  // (read for the interactive program too when it can be; a broken file is then left for its
  // screen to show, at the first find).
  workflow::Exports exports;
  // The interface as configured (its text), for the exports to tell; "" when not resolved.
  std::string interface_text;
  // --trace FILE, as typed: every bus operation of the run goes there (open_trace()).
  std::optional<std::filesystem::path> trace_file;
  // The open trace_file, set by the program before the run (open_trace()); each run hands it
  // to its Gpib (Gpib::set_trace). nullptr: no trace.
  gpib::BusTrace* trace = nullptr;
};

// For kCapture, kList, kListen and kInteractive; kHelp and kVersion need none. Fails with what is
// wrong in one line (a bad URI and where it came from, a broken configuration file, standard output
// that is a terminal for -o -); *out is then left untouched.
Status make_configuration(const CommandLine& line, const EnvLookup& env, const Terminals& terminals,
                          Configuration* out);

// The driver of the resolved interface, made but not opened: settings a back end cannot take
// (an unknown scheme or option) fail here with kInvalid, before anything is opened. *driver is
// set only on success.
Status make_configured_driver(const Configuration& config, std::unique_ptr<gpib::Driver>* driver);

// The interactive program's driver when --interface did not give one: at the first find the
// interface is resolved (HARKOPIX_GPIB, the configuration files, the default) and its driver
// made, so that a broken file is shown on the program's screen. The origin is set once the
// interface is resolved.
// With `trace`, the interface is told in it once it is resolved.
gpib::DriverSource driver_at_first_find(EnvLookup env, gpib::BusTrace* trace = nullptr);

// Opens config->trace_file (BusTrace::open), when it is given, before anything is sent: a name
// that cannot hold it fails here (kInvalid or errno's code, saying what to do), and the run is
// a configuration error. The trace begins with a heading (the program's version, the time
// in UTC, the columns) and the interface, when it is resolved (a password in it masked), and
// config->trace is set. A write that fails later is told on standard error
// once, and the run goes on.
Status open_trace(Configuration* config, std::unique_ptr<gpib::BusTrace>* trace);

}  // namespace harkopix::cli
