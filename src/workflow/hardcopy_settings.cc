/*
 * Asks for orientation, colour and storage path, and records the answers in the workflow state
 * that the menu and the capture read. Both numbered questions go through one loop that repeats
 * until the reply is in range. The end of the input at any question quits at once, and what was
 * answered before it stays in the state.
 */
#include "workflow/hardcopy_settings.h"

#include "base/ascii_case.h"
#include "console/line_input/line_conversion.h"
#include "console/line_input/number_reader.h"

namespace harkopix::workflow {

std::string set_up_command(bool vertical, bool colour) {
  return std::string(kSetUpCommand) + std::string(vertical ? kVerticalSuffix : kHorizontalSuffix) +
         std::string(colour ? kScreenSuffix : kHiresSuffix);
}

std::optional<std::int16_t> choice_from_reply(std::string_view reply, std::int16_t maximum) {
  // With the suffix an empty reply becomes "-99", which cannot pass the lower bound of 1, so the
  // question is asked again.
  const std::string text = std::string(reply) + "-99";
  const NumberReading reading = read_number(text);
  if (reading.failure != NumberReading::Failure::kNone) return std::nullopt;
  // The range is tested after rounding and before the cast: 2.5 rounds to 2 and passes a maximum
  // of 2, while 0.5 rounds to 0 and is refused.
  const double value = round_half_even(reading.value);
  if (value < 1 || value > maximum) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

std::optional<std::int16_t> bounded_choice(Console& console, std::string_view text,
                                           std::int16_t maximum) {
  for (;;) {
    console.write_line();
    // The prompt's "to" has no blank after it, so a maximum of 2 brings its own: "(1 to 2): ".
    const std::string number =
        maximum < 0 ? std::to_string(maximum) : " " + std::to_string(maximum);
    console.write(std::string(text) + " (1 to" + number + "): ");
    std::optional<std::string> reply = console.input_text("", false);
    if (!reply) return std::nullopt;
    if (auto choice = choice_from_reply(*reply, maximum)) return choice;
  }
}

Next ask_settings(Console& console, gpib::Gpib& gpib, WorkflowState& state) {
  console.write_line("*** Select Hardcopy Orientation ***");
  console.write_line("1. Horizontal (suggested)");
  console.write_line("2. Vertical");
  auto orientation = bounded_choice(console, "Enter selection", 2);
  if (!orientation) return Next::kQuit;
  const bool vertical = *orientation == 2;
  state.orientation_label = vertical ? "Vertical" : "Horizontal";

  console.write_line();
  console.write_line("*** Select Color or B&W image ***");
  console.write_line("1. Black & White");
  console.write_line("2. Color");
  auto form = bounded_choice(console, "Enter selection", 2);
  if (!form) return Next::kQuit;
  const bool colour = *form == 2;
  state.colour_label = colour ? "Color" : "Black & White";

  // Sent before the path is asked for, so quitting at that question does not take it back.
  gpib.ibwrt(state.device, set_up_command(vertical, colour));

  console.write_line();
  console.write_line("*** Select Storage Path ***");
  console.write_line("Enter destination path (Default is: " + state.storage_path + ")");
  std::optional<std::string> path =
      console.input_text("Press enter to keep default or enter new path: ", true);
  if (!path) return Next::kQuit;
  // A reply of one character keeps the earlier path, just as Enter alone does. The shown path is
  // derived again from the typed one, which keeps the two in step.
  if (path->size() > 1) state.typed_storage_path = *path;
  state.storage_path = ascii_upper(state.typed_storage_path);
  state.last_file = "None";
  state.last_outcome.clear();
  return Next::kContinue;
}

}  // namespace harkopix::workflow
