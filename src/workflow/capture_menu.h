// The working loop: the menu screen with the settings and the last file stored, the entry
// (a file name, or EXIT, RESTART, AGAIN), and the capture of one hardcopy into a file.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.h"
#include "console/console.h"
#include "gpib/gpib.h"
#include "workflow/start_up.h"
#include "workflow/workflow_state.h"

namespace harkopix::workflow {

void show_menu(Console& console, const WorkflowState& state);

struct MenuChoice {
  enum class Kind { kFile, kExit, kRestart, kAgain };
  Kind kind = Kind::kFile;
  std::string file_name;        // for kFile: the entry before its first ".", and ".TIF"
  std::string typed_file_name;  // the same before upper-casing
};

// Upper-cases the typed entry (a to z) and cuts it to 8 characters before it is compared.
MenuChoice parse_entry(std::string_view typed);

// The storage path, "\" unless the path already ends with it, and the file name.
std::string full_path(std::string_view storage_path, std::string_view file_name);

// "Press Enter when ready to save image", then the transfer into the file. "Image saved." and
// a new last file stored only when the whole hardcopy is in the file; otherwise what failed
// (with what the driver library said meanwhile), and an earlier file of that name stays as it
// was. Either way state.last_outcome says it.
// The file system is matched against the typed forms of the storage path and file name.
Next capture(Console& console, gpib::Gpib& gpib, const EnvLookup& env, WorkflowState& state,
             const std::string& file_name, const std::string& typed_file_name);

// The menu loop until RESTART, EXIT or the end of the run.
Next run_menu(Console& console, gpib::Gpib& gpib, const EnvLookup& env, WorkflowState& state);

}  // namespace harkopix::workflow
