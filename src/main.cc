// HARKOPIX: hardcopies from 11K/CSA sampling scopes over GPIB, stored as TIFF files. Reads no
// command line; the GPIB interface comes from HARKOPIX_GPIB or the configuration files. Every
// way out ends with exit code 0 and the terminal as it was; a write that fails (a closed
// standard output, a file over the size limit) is a failed write, never the end of the program.
#include <memory>

#include "base/environment.h"
#include "base/write_signals.h"
#include "console/console.h"
#include "console/console_device.h"
#include "gpib/gpib.h"
#include "workflow/run.h"

int main() {
  harkopix::ignore_write_signals();
  harkopix::Console console(harkopix::make_console_device());
  harkopix::gpib::Gpib gpib(harkopix::process_env);
  // A driver library's lines on standard error join the causes it gives.
  gpib.set_diagnostics(console.diagnostics());
  harkopix::workflow::run(console, gpib, harkopix::process_env);
  return 0;
}
