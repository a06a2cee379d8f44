#include "cli/configuration.h"

#include <unistd.h>

#include <ctime>

#include "base/version.h"
#include "cli/command_output.h"
#include "cli/export_settings.h"
#include "gpib/driver_factory.h"
#include "gpib/gpib_config.h"

namespace harkopix::cli {
namespace {

using Action = CommandLine::Action;
using Output = workflow::OneShotRequest::Output;

// What the resolved interface reaches, as its back end says from its settings; a driver is
// made for the asking (nothing is opened) and let go.
Status interface_reach(const Configuration& config, gpib::Reach* reach) {
  std::unique_ptr<gpib::Driver> driver;
  Status s = make_configured_driver(config, &driver);
  if (s.is_ok()) *reach = driver->reach();
  return s;
}

// The interface for the trace's heading: its URI (a password masked) and where it came from.
std::string interface_note(const gpib::InterfaceChoice& choice) {
  return "interface: " + gpib::uri_for_trace(choice.uri.text) + " (" + choice.origin + ")";
}

}  // namespace

Status make_configuration(const CommandLine& line, const EnvLookup& env, const Terminals& terminals,
                          Configuration* out) {
  Configuration c;
  c.action = line.action;
  gpib::Configuration resolved;
  Status s = gpib::resolve_configuration(env, line.interface, &resolved, export_file_settings());
  if (line.action != Action::kInteractive || line.interface) {
    if (!s.is_ok()) return s;
    c.interface = resolved.interface;
  }
  if (s.is_ok()) c.exports = exports_in(resolved);
  if (line.png) c.exports.set(workflow::export_by_setting("png"));
  if (s.is_ok()) c.interface_text = resolved.interface.uri.text;
  c.progress = terminals.standard_error && !line.quiet;

  workflow::OneShotRequest& r = c.capture;
  r.address = line.address;
  // No --address: the one the interface names is its default, and an interface that reaches
  // one instrument needs none.
  if (line.action == Action::kCapture && r.address == 0) {
    if (!c.interface) return address_missing(line);
    if (c.interface->address) {
      r.address = *c.interface->address;
    } else {
      gpib::Reach reach = gpib::Reach::kBus;
      s = interface_reach(c, &reach);
      if (!s.is_ok()) return s;
      if (reach != gpib::Reach::kOneInstrument) return address_missing(line);
      r.address = gpib::kOneInstrumentAddress;
    }
  }
  r.vertical = line.vertical;
  r.colour = line.colour;
  r.exports = c.exports;
  r.interface_text = c.interface_text;
  if (line.trace) c.trace_file = *line.trace;
  c.repetition.count = line.count;
  c.repetition.interval = std::chrono::duration<double>(line.interval);
  if (!line.output) {
    r.output = Output::kAutomatic;
  } else if (names_a_directory(*line.output)) {
    r.output = Output::kAutomatic;
    r.directory = *line.output;
  } else if (*line.output == "-") {
    // A hardcopy is binary: on a terminal it would only garble the screen.
    if (terminals.standard_output)
      return Status::invalid("--output -",
                             "standard output is a terminal; send it to a file or "
                             "a pipe (> FILE, | PROGRAM), or give -o FILE");
    // A PNG is made beside a stored file, and a stream has no side to put it on.
    if (line.png)
      return Status::invalid("--png with --output -",
                             "a PNG is stored beside the hardcopy's file, and standard output "
                             "is none; give -o FILE, or leave out --png");
    r.output = Output::kDescriptor;
    r.descriptor = STDOUT_FILENO;
  } else {
    r.output = Output::kFile;
    r.file = *line.output;
  }
  // The device time-out: NI-488 rounds it up to one of its codes; the listener's silence is
  // the seconds as given.
  const std::chrono::duration<double> timeout(line.timeout);
  r.timeout_code = gpib::timeout_code_for(std::chrono::round<std::chrono::microseconds>(timeout));
  workflow::ListenRequest& l = c.listen;
  l.count = line.count_given ? line.count : 0;
  l.directory = r.directory;
  l.silence = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  l.timeout_code = r.timeout_code;
  l.exports = c.exports;
  l.interface_text = c.interface_text;
  // For -o - and for a FIFO or a device given as the file.
  const std::optional<std::string> tmpdir = env("TMPDIR");
  r.scratch_directory = tmpdir && !tmpdir->empty() ? *tmpdir : "/tmp";
  *out = std::move(c);
  return Status::ok();
}

Status make_configured_driver(const Configuration& config, std::unique_ptr<gpib::Driver>* driver) {
  if (!config.interface)
    return Status::internal("opening the interface", "no interface was resolved");
  Status s = gpib::make_driver(config.interface->uri, driver);
  // Where the URI came from, as its parse errors say it.
  if (!s.is_ok() && config.interface->origin != "default")
    return s.within(config.interface->origin);
  return s;
}

gpib::DriverSource driver_at_first_find(EnvLookup env, gpib::BusTrace* trace) {
  return [env = std::move(env), trace](std::unique_ptr<gpib::Driver>* driver, std::string* origin) {
    gpib::InterfaceChoice choice;
    // The file may hold the settings of the layers above (the exports' png = yes).
    Status s = gpib::resolve_interface(env, std::nullopt, &choice, export_file_settings());
    if (!s.is_ok()) return s;
    *origin = choice.origin;
    if (trace) trace->note(interface_note(choice));
    return gpib::make_driver(choice.uri, driver);
  };
}

Status open_trace(Configuration* config, std::unique_ptr<gpib::BusTrace>* trace) {
  if (!config->trace_file) return Status::ok();
  std::unique_ptr<gpib::BusTrace> opened;
  Status s = gpib::BusTrace::open(
      *config->trace_file, [](const Status& failure) { write_error(STDERR_FILENO, failure); },
      &opened);
  if (!s.is_ok()) return s;
  char started[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (::gmtime_r(&now, &utc) != nullptr)
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S UTC", &utc);
  opened->note("harkopix " + std::string(kVersion) + " bus trace, begun " + started);
  opened->note(
      "seconds since then, seconds the call took, the call -> ibsta, iberr, ibcnt, the bytes");
  opened->note(config->interface ? interface_note(*config->interface)
                                 : std::string("interface: resolved at the first ibfind"));
  config->trace = opened.get();
  *trace = std::move(opened);
  return Status::ok();
}

}  // namespace harkopix::cli
