// The first stretch of a run: the link opening, the introduction, the address and the
// identification of the instrument, and the finish screen that every run ends with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "gpib/gpib.h"
#include "workflow/workflow_state.h"

namespace harkopix::workflow {

// Finds "GPIB0", clears the interface, finds "DEV1", sets its time-out to 100 s and clears it.
// On failure writes the message, the cause, what the driver library said during the find
// (library_says.h) and what to do, and sets state.device to kLinkFailed; makes no further GPIB call
// after a failed find.
void open_link(Console& console, gpib::Gpib& gpib, WorkflowState& state);

void show_introduction(Console& console);

// Asks for the address (row 18); an address outside 1 to 30 leads back to the start.
Next ask_address(Console& console, WorkflowState& state);

// The model between "TEK", the one character after it, and the next comma of the reply;
// nothing when the reply holds no "TEK", no comma after it, or a comma too close to it.
std::optional<std::string> cut_model(std::string_view reply);

// Identifies the instrument at state.address and shows "<model> Found" on row 18. A reply with
// no model, or no listener at the address, is reported in plain words, with what the driver
// library said meanwhile, and after Enter the run goes back to the start.
Next identify(Console& console, gpib::Gpib& gpib, WorkflowState& state);

// Clears the screen and writes the end message on row 2.
void show_finish(Console& console);

}  // namespace harkopix::workflow
