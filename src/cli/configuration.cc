#include "cli/configuration.h"

#include <unistd.h>

#include "cli/export_settings.h"
#include "gpib/driver_factory.h"
#include "gpib/gpib_config.h"

namespace harkopix::cli {

using Action = CommandLine::Action;
using Output = workflow::OneShotRequest::Output;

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
  // No --address: the one the interface names is its default.
  if (line.action == Action::kCapture && r.address == 0) {
    if (!c.interface || !c.interface->address) return address_missing(line);
    r.address = *c.interface->address;
  }
  r.vertical = line.vertical;
  r.colour = line.colour;
  r.exports = c.exports;
  r.interface_text = c.interface_text;
  if (!line.output) {
    r.output = Output::kAutomatic;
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

}  // namespace harkopix::cli
