/*
 * Takes the user from an unopened link to an identified scope, one screen step at a time, and
 * writes the closing screen. The steps share a WorkflowState: opening the link fills in the
 * device, the prompt fills in the address, and locking and identifying need both. Each step after
 * the introduction answers with a Next value that tells the run whether to go on, start over or
 * quit. Failures are told on the screen where they occur, and those after the prompt wait for
 * Enter, because starting over clears the screen.
 */
#include "workflow/start_up.h"

#include <chrono>
#include <cstdint>

#include "base/stop_request.h"
#include "workflow/library_says.h"
#include "workflow/scope_link.h"

namespace harkopix::workflow {
namespace {

constexpr std::string_view kDashes =
    "-------------------------------------------------------------------------------";  // 79
static_assert(kDashes.size() == 79);

// The blanks make the tail wider than the 28 characters of the address prompt, which ask_address()
// puts on the same row.
constexpr std::string_view kFoundTail = " Found                                       ";  // 45
static_assert(kFoundTail.size() == 45);

// What to do when "GPIB0" is not found, by where the interface came from (Gpib::
// interface_origin()): the place to mend it first, then the other ways to give one.
std::string what_to_do_for_board(const std::string& origin) {
  constexpr std::string_view kExample = " (e.g. -i sim, the simulated scope; see harkopix(1)).";
  if (origin == "--interface")
    return "The interface was given with -i (--interface): check it" + std::string(kExample);
  if (origin == "HARKOPIX_GPIB")
    return "The interface comes from HARKOPIX_GPIB: check it, or give another with -i" +
           std::string(kExample);
  if (origin == "default")
    return "No interface is set up, so the default ni488 was tried: give one with -i, in "
           "HARKOPIX_GPIB or in a configuration file" +
           std::string(kExample);
  // Any other text is taken as the name of the configuration file, so a new kind of origin needs a
  // case of its own above this one.
  if (!origin.empty())
    return "The interface comes from the configuration file " + origin +
           ": check it there, or give another with -i or HARKOPIX_GPIB" + std::string(kExample);
  // The configuration could not be read: the cause says where.
  return "Mend what the cause names, or give the interface with -i" + std::string(kExample);
}

void write_cause(Console& console, const Status& cause) {
  console.write_words("Cause: " + cause.message());
}

// A pause after a report, so that the next screen does not wipe it unread. False when the run
// is over (Ctrl-C, end of input).
bool pause_for_enter(Console& console) {
  return console.input_text("Press Enter to Continue", true).has_value();
}

}  // namespace

void open_link(Console& console, gpib::Gpib& gpib, WorkflowState& state) {
  // What the driver library says during the opening joins the cause of a failed find.
  const LibrarySays said(console.diagnostics());
  const LinkOpening link = open_bus(gpib);
  switch (link.failure) {
    case LinkOpening::Failure::kBoard:
      console.write_line("No GPIB driver found.  Make sure GPIB.COM is loaded at startup");
      write_cause(console, link.cause);
      said.write(console, gpib.library_name());
      console.write_words(what_to_do_for_board(gpib.interface_origin()));
      // one_pass() reads this mark, waits for Enter and goes to the finish screen, which is why
      // there is no pause here.
      state.device = kLinkFailed;
      return;
    case LinkOpening::Failure::kDevice:
      console.write_line("Device DEV1 not found in GPIB.COM.  Run IBCONF and define one of the");
      console.write_line("devices at DEV1.");
      write_cause(console, link.cause);
      said.write(console, gpib.library_name());
      state.device = kLinkFailed;
      return;
    case LinkOpening::Failure::kNone:
      // The state keeps the descriptor in 16 bits, in the same field that carries kLinkFailed
      // after a failure.
      state.device = static_cast<std::int16_t>(link.device);
      return;
  }
}

// The text fills rows 1 to 16. A longer one would run into row 18, where the prompt and later the
// reports are written.
void show_introduction(Console& console) {
  console.set_colours(7, 1);
  console.clear();
  console.set_colours(2, 1);
  console.write_line();
  console.write_line("                   *** Tektronix 11K/CSA Harkopix, Ver 1.0 ***");
  console.write_line("                                 By: The HARKOPIX developers");
  console.set_colours(7, 1);
  console.write_line("Program Introduction");
  console.write_line(kDashes);
  console.write_line("HARKOPIX reads a non-compressed TIFF image from an 11K/CSA scope and");
  console.write_line("saves it to a user defined file.  The user can select the following:");
  console.write_line();
  console.write_line("* Storage path (e.g., C:\\images)");
  console.write_line("* Filename (.TIF is appended to the end of the file)");
  console.write_line("* The image orientation");
  console.write_line("* Whether to save a color or black & white image");
  console.write_line();
  console.write_line("HARKOPIX requires a National Instruments or other NI-488 compatible");
  console.write_line("GPIB card and drivers.");
  console.write_line(kDashes);
}

Next ask_address(Console& console, WorkflowState& state) {
  console.locate(18, 1);
  console.write("Enter Scope Address (1-30): ");
  std::optional<std::int16_t> address = console.input_int16("", false);
  // No value means that the input is over, which ends the run; a number out of range, such as 0 or
  // 31, only starts it over.
  if (!address) return Next::kQuit;
  if (*address < 1 || *address > 30) return Next::kStart;
  state.address = *address;
  return Next::kContinue;
}

Next lock_address(Console& console, gpib::Gpib& gpib, const WorkflowState& state,
                  std::optional<AddressLock>* lock) {
  bool waited = false;
  {
    // Covers the wait for the lock alone: the block ends before the status is looked at and before
    // any pause for Enter.
    const BreakableScope breakable;
    // Built in place, since an AddressLock can be neither copied nor moved. The constructor does
    // all the waiting and does not keep the notice, so the lambda may refer to locals of this
    // function.
    lock->emplace(gpib, state.device, state.address,
                  std::chrono::ceil<std::chrono::milliseconds>(gpib::timeout_duration(gpib::T100s)),
                  [&console, &waited](const std::string& text) {
                    console.locate(18, 1);
                    console.write_line(text);
                    // Shown at once, because the constructor goes straight back to waiting after
                    // the notice returns.
                    console.show();
                    console.set_break_signal(true);
                    waited = true;
                  });
    // Undone only when the notice turned it on; a lock had at the first try leaves the signal
    // alone.
    if (waited) console.set_break_signal(false);
  }
  // A copy, because the reset below destroys the lock and its status with it.
  const Status status = (*lock)->status();
  if (status.is_ok()) return Next::kContinue;
  lock->reset();
  // Both kinds of stop end the run without a pause for Enter, but only a break is shown. What
  // remains after them is an address that stayed in use.
  if (termination_requested()) return Next::kQuit;
  if (take_break()) {
    console.show_break();
    return Next::kQuit;
  }
  console.locate(18, 1);
  write_cause(console, status);
  if (!pause_for_enter(console)) return Next::kQuit;
  return Next::kStart;
}

Next identify(Console& console, gpib::Gpib& gpib, WorkflowState& state) {
  // Created before the exchange, so that what the library says during it can be added to the
  // reports below.
  const LibrarySays said(console.diagnostics());
  const Identification id = identify_at(gpib, state.device, state.address);
  const std::string where = "at address " + std::to_string(state.address);

  console.locate(18, 1);
  // The model alone decides: a read that failed after bringing a whole model still counts as
  // identified.
  if (!id.model) {
    // Covers a clear that found no listener as well as an id? that could not be written. It is
    // tested before silent(), because the reply is all blanks in this case too.
    if (id.written.failed()) {
      console.write_words("No instrument answered " + where + ": " + id.written.cause.message());
      said.write(console, gpib.library_name());
      console.write_line("Check the address, the cable and that the scope is on.");
    } else if (id.silent()) {
      console.write_line("The instrument " + where + " sent no reply to id?.");
      // Over some interfaces the cause tells whether anything is there at all.
      if (id.read.failed()) write_cause(console, id.read.cause);
      said.write(console, gpib.library_name());
      console.write_line("Check that it is an 11K/CSA scope and that it is on.");
    } else {
      // A reply of "ABC" at address 7 reads: The reply at address 7 names no TEK model: "ABC".
      console.write_words("The reply " + where + " " + no_model_reason(id.reply) + ": \"" +
                          id.reply_text() + "\"");
      said.write(console, gpib.library_name());
      console.write_line("HARKOPIX works with Tektronix 11K/CSA scopes; check the address.");
    }
    if (!pause_for_enter(console)) return Next::kQuit;
    return Next::kStart;
  }
  // Kept only for an identified instrument, and without the blanks that fill the buffer.
  state.id_reply = id.reply_text();
  console.write_line(*id.model + std::string(kFoundTail));
  console.write_line();
  return Next::kContinue;
}

// Only writes the screen; run() calls show() after it.
void show_finish(Console& console) {
  console.clear();
  console.write_line();
  console.write_line("Program ended.  Type: HARKOPIX to restart");
}

}  // namespace harkopix::workflow
