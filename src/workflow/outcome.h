// How a run made from the command line ended (a one-shot capture, the instrument list): what
// its exit code tells.
#pragma once

namespace harkopix::workflow {

enum class Outcome {
  kDone,        // the hardcopy is stored; the list asked at every address
  kFailed,      // the capture failed: nothing is stored and every earlier file is as it was
  kNotReached,  // the interface or the scope could not be reached, or it is no 11K/CSA scope
  kStopped,     // a break (SIGINT) or a termination (SIGTERM, SIGHUP) ended it
};

}  // namespace harkopix::workflow
