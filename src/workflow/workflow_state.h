// The state that the stages of one run share: set at each start and by the settings, read by
// the menu and the capture. Owned by the run (run.h) and passed to each stage; with it, where
// each stage leads next.
#pragma once

#include <cstdint>
#include <string>

#include "workflow/image/exports.h"

namespace harkopix::workflow {

// Where a stage leads.
enum class Next {
  kContinue,  // on to the next stage
  kStart,     // back to the start: reset, link opening, introduction
  kFinish,    // the finish screen, then the end
  kQuit,      // the end at once: Ctrl-C was handled or the input ended
};

inline constexpr std::int16_t kLinkFailed = -99;  // the device descriptor after a failed opening

struct WorkflowState {
  std::string storage_path = "C:\\";        // as shown: upper-cased (a to z)
  std::string typed_storage_path = "C:\\";  // as typed; the file system is matched against it
  std::int16_t device = kLinkFailed;
  std::int16_t address = 0;
  std::string orientation_label;  // "Horizontal" or "Vertical"
  std::string colour_label;       // "Black & White" or "Color"
  std::string last_file = "None";
  Exports exports;  // made beside each stored hardcopy (the configuration's, kept by a start)
  std::string interface_text;  // the interface as configured, for the exports; "" unknown
  std::string id_reply;        // the scope's reply to id?, without its blanks
  // What the status row of the menu screen shows: the outcome of the last capture.
  std::string last_outcome;
};

}  // namespace harkopix::workflow
