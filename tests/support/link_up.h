// The program's exchanges with the instrument, for tests and tools that talk to a back end
// through Gpib the way the program does: the link-up (board, interface clear, device, time-out,
// device clear, address) and the hardcopy set-up command.
#pragma once

#include <string>
#include <string_view>

#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "workflow/hardcopy_settings.h"

namespace harkopix::testing {

// What each step of a link-up left. `ud` is the device, -1 when the board or the device was
// not found; the steps after a failed find hold nothing.
struct LinkUp {
  gpib::FindResult board;
  gpib::IbResult sic;
  gpib::FindResult device;
  int ud = -1;
  gpib::IbResult tmo, clr, pad;
};

// Finds "GPIB0", clears the interface, finds "DEV1", sets its time-out to `timeout_code` and
// clears it, then sets the primary address, as the program's link opening and identification
// do.
LinkUp link_up(gpib::Gpib& g, int address, int timeout_code = gpib::T100s);

// The set-up command the program sends for the choices (the suffixes of hardcopy_settings.h).
std::string set_up_command(std::string_view orientation = workflow::kHorizontalSuffix,
                           std::string_view form = workflow::kHiresSuffix);

}  // namespace harkopix::testing
