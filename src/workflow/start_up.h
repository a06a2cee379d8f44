// The first stretch of a run: the link opening, the introduction, the address and the
// identification of the instrument, and the finish screen that every run ends with.
#pragma once

#include <optional>

#include "console/console.h"
#include "gpib/gpib.h"
#include "workflow/scope_link.h"
#include "workflow/workflow_state.h"

namespace harkopix::workflow {

// Opens the link (open_bus() of scope_link.h: "GPIB0", the interface clear, "DEV1" with a
// time-out of 100 s and its clear). On failure writes the message, the cause, what the driver
// library said during the opening (library_says.h) and what to do, and sets state.device to
// kLinkFailed; makes no further GPIB call after a failed find.
void open_link(Console& console, gpib::Gpib& gpib, WorkflowState& state);

void show_introduction(Console& console);

// Asks for the address (row 18); an address outside 1 to 30 leads back to the start.
Next ask_address(Console& console, WorkflowState& state);

// Takes the lock of state.address on a shared interface (AddressLock of scope_link.h), held
// until *lock is reset, so that the settings sent once stay in force for the whole run. While
// another client holds it, "address N is in use by another client, waiting" is on row 18, and
// Ctrl-C ends the wait as it ends a transfer; an address that stays in use for the device's
// time-out is told, and after Enter the run goes back to the start.
Next lock_address(Console& console, gpib::Gpib& gpib, const WorkflowState& state,
                  std::optional<AddressLock>* lock);

// Identifies the instrument at state.address (identify_at() of scope_link.h) and shows
// "<model> Found" on row 18. A reply with no model, or no listener at the address, is reported
// in plain words, with what the driver library said meanwhile, and after Enter the run goes back
// to the start.
Next identify(Console& console, gpib::Gpib& gpib, WorkflowState& state);

// Clears the screen and writes the end message on row 2.
void show_finish(Console& console);

}  // namespace harkopix::workflow
