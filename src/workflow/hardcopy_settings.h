// The hardcopy settings: orientation and black-and-white or colour by the bounded choice
// prompt, the set-up command sent to the instrument as one message, and the storage path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "gpib/gpib.h"
#include "workflow/start_up.h"
#include "workflow/workflow_state.h"

namespace harkopix::workflow {

inline constexpr std::string_view kSetUpCommand =
    "LONGFORM ON;COPY PRINTER:BITMAP;BITMAP PORT:GPIB;BITMAP DATAFORMAT:TIFF;RQS ON;SRQMASK "
    "USER:OFF";
// What follows the set-up command for each choice: orientation 1 or 2, then form 1 or 2.
inline constexpr std::string_view kHorizontalSuffix = ";BITM DIR:HOR";
inline constexpr std::string_view kVerticalSuffix = ";BITM DIR:VERT";
inline constexpr std::string_view kHiresSuffix = ";BITM FORM:HIRES";
inline constexpr std::string_view kScreenSuffix = ";BITM FORM:SCREEN";

// The set-up command with its orientation (landscape unless `vertical`) and its form (black and
// white unless `colour`): the one message that the menu and the one-shot capture send.
std::string set_up_command(bool vertical, bool colour);

// The number from 1 to `maximum` that the user typed at "<text> (1 to <maximum>): ? ". A reply
// that gives no such number is asked for again without a message; empty when the run is over.
std::optional<std::int16_t> bounded_choice(Console& console, std::string_view text,
                                           std::int16_t maximum);

// The bounded choice's reading of one typed reply: "-99" is appended, the result read by the
// number reader and rounded; empty when it is asked for again.
std::optional<std::int16_t> choice_from_reply(std::string_view reply, std::int16_t maximum);

// Asks for orientation and colour, sends the set-up command, asks for the storage path and
// sets the last file stored to "None".
Next ask_settings(Console& console, gpib::Gpib& gpib, WorkflowState& state);

}  // namespace harkopix::workflow
