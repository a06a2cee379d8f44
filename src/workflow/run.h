// One run of the program: start (state reset and link opening), introduction, address,
// identification, settings, menu loop, finish. RESTART and a bad address lead back to the
// start; a failed link and EXIT to the finish; Ctrl-C at a line input or the end of input end
// the run at once.
#pragma once

#include <string>

#include "base/environment.h"
#include "console/console.h"
#include "gpib/gpib.h"
#include "workflow/image/exports.h"

namespace harkopix::workflow {

// What the program's configuration gives the run beside the interface.
struct RunOptions {
  Exports exports;             // made beside each stored hardcopy
  std::string interface_text;  // the interface as configured, when known: the exports tell it
};

// Returns when the run is over; the program then ends with exit code 0.
void run(Console& console, gpib::Gpib& gpib, const EnvLookup& env, const RunOptions& options = {});

}  // namespace harkopix::workflow
