#include "workflow/capture_menu.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/ascii_case.h"
#include "base/stop_request.h"
#include "workflow/disk_name.h"
#include "workflow/dos_path.h"
#include "workflow/image/hardcopy_check.h"
#include "workflow/image/image_format.h"
#include "workflow/image/png_export.h"
#include "workflow/library_says.h"
#include "workflow/scope_link.h"
#include "workflow/transfer_status.h"
#include "workflow/transfer_status_row.h"

namespace harkopix::workflow {
namespace {

constexpr int kHighlight = 2;
constexpr int kNormal = 7;

// While alive, Ctrl-C stops the waits within a second: the terminal turns the key into SIGINT
// (no key is read meanwhile), and the waits take a break as a request to stop.
class BreakableTransfer {
 public:
  explicit BreakableTransfer(Console& console) : console_(console) {
    console_.set_break_signal(true);
  }
  ~BreakableTransfer() { console_.set_break_signal(false); }
  BreakableTransfer(const BreakableTransfer&) = delete;
  BreakableTransfer& operator=(const BreakableTransfer&) = delete;

 private:
  Console& console_;
  BreakableScope breakable_;
};

}  // namespace

void show_menu(Console& console, const WorkflowState& state) {
  console.clear();
  console.set_colours(2, 1);
  console.write_line("                   *** 11K/CSA Harkopix, Ver 1.0 ***");
  console.set_colours(3, 1);
  console.locate(2, 8);
  console.write_line("Orientation:  " + state.orientation_label);
  console.locate(3, 8);
  console.write_line("Color or B&W: " + state.colour_label);
  console.locate(2, 40);
  console.write_line("Storage Path: " + state.storage_path);
  console.locate(3, 40);
  console.write_line("Last file stored: " + state.last_file);
  console.set_colours(7, 1);
  console.write_line();
  console.write_line("*** Capture TIFF Image Menu ***");
  console.write_line();
  console.write("To store an image, type the ");
  console.set_colours(kHighlight, 1);
  console.write("FILENAME");
  console.set_colours(kNormal, 1);
  console.write_line(" (up to 8 characters) ");
  console.write("To exit, type: ");
  console.set_colours(kHighlight, 1);
  console.write_line("EXIT");
  console.set_colours(kNormal, 1);
  console.write("To restart, type: ");
  console.set_colours(kHighlight, 1);
  console.write_line("RESTART");
  console.set_colours(kNormal, 1);
  console.write_line();
  console.set_status(state.last_outcome);
}

MenuChoice parse_entry(std::string_view typed) {
  std::string typed_entry(typed.substr(0, 8));
  std::string entry = ascii_upper(typed_entry);
  MenuChoice choice;
  if (entry == "RESTART") {
    choice.kind = MenuChoice::Kind::kRestart;
  } else if (entry == "EXIT") {
    choice.kind = MenuChoice::Kind::kExit;
  } else if (entry == "AGAIN") {
    choice.kind = MenuChoice::Kind::kAgain;
  } else {
    const std::size_t dot = entry.find('.');
    if (dot != std::string::npos) {
      entry.resize(dot);
      typed_entry.resize(dot);
    }
    choice.file_name = entry + std::string(kTiffExtension);
    choice.typed_file_name = typed_entry + std::string(kTiffExtension);
  }
  return choice;
}

std::string full_path(std::string_view storage_path, std::string_view file_name) {
  std::string path(storage_path);
  if (path.empty() || path.back() != '\\') path += '\\';
  return path + std::string(file_name);
}

Next capture(Console& console, gpib::Gpib& gpib, const EnvLookup& env, WorkflowState& state,
             const std::string& file_name, const std::string& typed_file_name) {
  console.write("Press Enter when ready to save image");
  if (!console.input_text("", false)) return Next::kQuit;

  const std::string path = full_path(state.storage_path, file_name);
  console.write("Saving image to: " + path + "....");
  console.show();
  const LibrarySays said(console.diagnostics());

  // The window gets the whole story and, on a terminal, stays until Enter; the status row,
  // which showed the transfer and stays on the menu screen, the reason alone from then on.
  auto fail = [&](const std::string& what, const std::string& reason) {
    console.write_line();
    console.write_words("Capture failed: " + what);
    said.write(console, gpib.library_name());
    console.write_line("Nothing was saved; an earlier " + file_name + " is unchanged.");
    state.last_outcome = "Not saved: " + file_name + ": " + reason;
    console.set_status(state.last_outcome);
    return Next::kContinue;
  };
  // A program told to end keeps this last screen as it is: no menu is drawn again.
  auto pause = [&](Next next) {
    if (termination_requested()) return Next::kQuit;
    if (next == Next::kContinue && console.interactive() &&
        !console.input_text("Press Enter to Continue", true))
      return Next::kQuit;
    return next;
  };
  auto fail_with = [&](const Status& cause) {
    return pause(fail(cause.message(), cause.detail()));
  };

  const NameEncoding encoding = name_encoding_from_locale();
  std::filesystem::path target;
  Status resolved = resolve_dos_path(full_path(state.typed_storage_path, typed_file_name), encoding,
                                     env, &target);
  if (!resolved.is_ok()) return fail_with(resolved);

  // From "COPY START" on, row 25 tells this transfer: the wait for the scope, then progress.
  const auto start = TransferStatus::Clock::now();
  std::optional<TransferStatusRow> status_row(std::in_place, console, file_name, start);
  gpib::IbResult written = gpib.ibwrt(state.device, "COPY START");
  if (written.failed()) {
    status_row.reset();
    return fail_with(written.cause);
  }

  HardcopyCheck check;
  gpib::IbResult received;
  {
    BreakableTransfer breakable(console);  // the break that follows is below
    received = gpib.ibrdf(
        state.device, target,
        [&](std::span<const std::uint8_t>, std::uint64_t total) {
          status_row->on_progress(total, check.expected_size());
        },
        &check);
  }
  status_row.reset();
  const auto elapsed = TransferStatus::Clock::now() - start;
  const std::uint64_t bytes = received.ibcnt > 0 ? static_cast<std::uint64_t>(received.ibcnt) : 0;

  if (received.failed()) {
    // The file's words name it as the file system does; the screen shows code page 437.
    std::string what = name_to_screen(received.cause.message(), encoding);
    // The check's own words give the count; a failed transfer gets it added.
    if (bytes > 0 && !check.rejected()) what += " (" + std::to_string(bytes) + " bytes had come)";
    const bool broke = !termination_requested() && take_break();
    // The scope is cleared (clear_after_transfer); a second Ctrl-C cuts the clear short; the
    // end needs no clear.
    if (!termination_requested()) {
      BreakableTransfer breakable(console);
      clear_after_transfer(gpib, state.device);
    }
    const Next next = fail(what, name_to_screen(received.cause.detail(), encoding));
    if (!broke) return pause(next);
    console.show_break();
    return Next::kQuit;
  }

  console.write_line("Image saved.");
  state.last_file = file_name;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", std::chrono::duration<double>(elapsed).count());
  state.last_outcome = "Saved " + path + ": " + std::to_string(bytes) + " bytes in " + seconds;
  if (!state.png) {
    console.set_status(state.last_outcome);
    return termination_requested() ? Next::kQuit : Next::kContinue;
  }
  // The PNG beside it: one that cannot be made is told, and the hardcopy stays stored.
  std::filesystem::path png;
  const Status made = write_png_beside(target, &png);
  if (made.is_ok()) {
    state.last_outcome += ", and its PNG";
    console.set_status(state.last_outcome);
    return termination_requested() ? Next::kQuit : Next::kContinue;
  }
  console.write_words("The PNG was not written: " + name_to_screen(made.message(), encoding));
  state.last_outcome += "; no PNG: " + name_to_screen(made.detail(), encoding);
  console.set_status(state.last_outcome);  // the progress of the transfer is over
  return pause(Next::kContinue);
}

Next run_menu(Console& console, gpib::Gpib& gpib, const EnvLookup& env, WorkflowState& state) {
  for (;;) {
    show_menu(console, state);
    std::optional<std::string> entry = console.input_text("Enter selection:", true);
    if (!entry) return Next::kQuit;
    const MenuChoice choice = parse_entry(*entry);
    switch (choice.kind) {
      case MenuChoice::Kind::kRestart:
        return Next::kStart;
      case MenuChoice::Kind::kExit:
        return Next::kFinish;
      case MenuChoice::Kind::kAgain:
        continue;
      case MenuChoice::Kind::kFile:
        if (capture(console, gpib, env, state, choice.file_name, choice.typed_file_name) ==
            Next::kQuit)
          return Next::kQuit;
        continue;
    }
  }
}

}  // namespace harkopix::workflow
