#include "workflow/start_up.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "gpib/ni488_codes.h"
#include "workflow/library_says.h"

namespace harkopix::workflow {
namespace {

constexpr std::string_view kDashes =
    "-------------------------------------------------------------------------------";  // 79
static_assert(kDashes.size() == 79);

constexpr std::string_view kFoundTail = " Found                                       ";  // 45
static_assert(kFoundTail.size() == 45);

constexpr std::string_view kWhatToDo =
    "Set HARKOPIX_GPIB to your interface, e.g. HARKOPIX_GPIB=sim (see the README).";

void write_cause(Console& console, const Status& cause) {
  console.write_line("Cause: " + cause.message());
}

// A pause after a report, so that the next screen does not wipe it unread. False when the run
// is over (Ctrl-C, end of input).
bool pause_for_enter(Console& console) {
  return console.input_text("Press Enter to Continue", true).has_value();
}

}  // namespace

void open_link(Console& console, gpib::Gpib& gpib, WorkflowState& state) {
  const LibrarySays board_said(console.diagnostics());
  gpib::FindResult board = gpib.ibfind("GPIB0");
  if (board.ud < 0) {
    console.write_line("No GPIB driver found.  Make sure GPIB.COM is loaded at startup");
    write_cause(console, board.result.cause);
    board_said.write(console, gpib.library_name());
    console.write_line(kWhatToDo);
    state.device = kLinkFailed;
    return;
  }
  gpib.ibsic(board.ud);
  const LibrarySays device_said(console.diagnostics());
  gpib::FindResult device = gpib.ibfind("DEV1");
  if (device.ud < 0) {
    console.write_line("Device DEV1 not found in GPIB.COM.  Run IBCONF and define one of the");
    console.write_line("devices at DEV1.");
    write_cause(console, device.result.cause);
    device_said.write(console, gpib.library_name());
    state.device = kLinkFailed;
    return;
  }
  state.device = static_cast<std::int16_t>(device.ud);
  gpib.ibtmo(state.device, gpib::T100s);
  gpib.ibclr(state.device);
}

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
  if (!address) return Next::kQuit;
  if (*address < 1 || *address > 30) return Next::kStart;
  state.address = *address;
  return Next::kContinue;
}

std::optional<std::string> cut_model(std::string_view reply) {
  const std::size_t tek = reply.find("TEK");
  if (tek == std::string_view::npos) return std::nullopt;
  // Positions count from 1: t is where "TEK" starts, the comma is searched from t + 1.
  const std::size_t t = tek + 1;
  const std::size_t comma = reply.find(',', t);  // index t is position t + 1
  if (comma == std::string_view::npos) return std::nullopt;
  const long c = static_cast<long>(comma) + 1;
  const long length = c - static_cast<long>(t) - 4;
  if (length < 0) return std::nullopt;
  return std::string(reply.substr(t + 3, static_cast<std::size_t>(length)));
}

Next identify(Console& console, gpib::Gpib& gpib, WorkflowState& state) {
  const LibrarySays said(console.diagnostics());
  state.reply.assign(40, ' ');
  gpib.ibpad(state.device, state.address);
  // A scope left talking by an interrupted run would answer id? with the rest of its last
  // hardcopy: it is cleared at its own address first (the link opening cleared DEV1's). When
  // nothing listens there, that is the answer.
  gpib::IbResult written = gpib.ibclr(state.device);
  if (!written.failed() || written.iberr != gpib::ENOL) written = gpib.ibwrt(state.device, "id?");
  const std::string where = "at address " + std::to_string(state.address);

  std::optional<std::string> model;
  gpib::IbResult read;
  if (!written.failed()) {
    std::array<std::uint8_t, 40> buffer;
    std::copy(state.reply.begin(), state.reply.end(), buffer.begin());
    read = gpib.ibrd(state.device, buffer);
    state.reply.assign(buffer.begin(), buffer.end());
    model = cut_model(state.reply);
  }

  console.locate(18, 1);
  if (!model) {
    if (written.failed()) {
      console.write_line("No instrument answered " + where + ": " + written.cause.message());
      said.write(console, gpib.library_name());
      console.write_line("Check the address, the cable and that the scope is on.");
    } else if (state.reply == std::string(40, ' ')) {
      console.write_line("The instrument " + where + " sent no reply to id?.");
      // Over some interfaces the cause tells whether anything is there at all.
      if (read.failed()) write_cause(console, read.cause);
      said.write(console, gpib.library_name());
      console.write_line("Check that it is an 11K/CSA scope and that it is on.");
    } else {
      std::string shown = state.reply;
      shown.erase(shown.find_last_not_of(' ') + 1);
      console.write_line("The reply " + where + " names no TEK model: \"" + shown + "\"");
      said.write(console, gpib.library_name());
      console.write_line("HARKOPIX works with Tektronix 11K/CSA scopes; check the address.");
    }
    if (!pause_for_enter(console)) return Next::kQuit;
    return Next::kStart;
  }
  state.reply = *model;
  console.write_line(state.reply + std::string(kFoundTail));
  console.write_line();
  return Next::kContinue;
}

void show_finish(Console& console) {
  console.clear();
  console.write_line();
  console.write_line("Program ended.  Type: HARKOPIX to restart");
}

}  // namespace harkopix::workflow
