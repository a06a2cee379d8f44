#include "workflow/run.h"

#include <optional>

#include "workflow/capture_menu.h"
#include "workflow/hardcopy_settings.h"
#include "workflow/start_up.h"
#include "workflow/workflow_state.h"

namespace harkopix::workflow {
namespace {

// From the start to the menu loop's end; says where the run goes next.
Next one_pass(Console& console, gpib::Gpib& gpib, const EnvLookup& env, const RunOptions& options,
              WorkflowState& state) {
  state = WorkflowState{};
  state.exports = options.exports;
  state.interface_text = options.interface_text;
  open_link(console, gpib, state);
  if (state.device == kLinkFailed) {
    if (!console.input_text("Press Enter to Continue", true)) return Next::kQuit;
    return Next::kFinish;
  }
  show_introduction(console);
  Next next = ask_address(console, state);
  if (next != Next::kContinue) return next;
  // Held from the identification to the end of the pass: no other client changes the settings
  // in between.
  std::optional<AddressLock> lock;
  next = lock_address(console, gpib, state, &lock);
  if (next != Next::kContinue) return next;
  next = identify(console, gpib, state);
  if (next != Next::kContinue) return next;
  next = ask_settings(console, gpib, state);
  if (next != Next::kContinue) return next;
  return run_menu(console, gpib, env, state);
}

}  // namespace

void run(Console& console, gpib::Gpib& gpib, const EnvLookup& env, const RunOptions& options) {
  WorkflowState state;
  for (;;) {
    switch (one_pass(console, gpib, env, options, state)) {
      case Next::kStart:
      case Next::kContinue:
        continue;
      case Next::kFinish:
        show_finish(console);
        console.show();
        return;
      case Next::kQuit:
        console.show();
        return;
    }
  }
}

}  // namespace harkopix::workflow
