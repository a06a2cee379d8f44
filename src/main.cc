// HARKOPIX: hardcopies from 11K/CSA sampling scopes over GPIB, stored as TIFF files. Reads no
// command line; the GPIB interface comes from HARKOPIX_GPIB or the configuration files. Every
// way out ends with exit code 0 and the terminal as it was.
#include <memory>

#include "console/console.h"
#include "console/console_device.h"
#include "gpib/gpib.h"
#include "gpib/gpib_config.h"
#include "workflow/run.h"

int main() {
  harkopix::Console console(harkopix::make_console_device());
  harkopix::gpib::Gpib gpib(harkopix::gpib::process_env);
  harkopix::workflow::run(console, gpib, harkopix::gpib::process_env);
  return 0;
}
