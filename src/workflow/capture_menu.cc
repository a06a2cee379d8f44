#include "workflow/capture_menu.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii_case.h"
#include "base/stop_request.h"
#include "workflow/disk_name.h"
#include "workflow/dos_path.h"
#include "workflow/image/image_format.h"
#include "workflow/library_says.h"
#include "workflow/scope_link.h"
#include "workflow/transfer.h"
#include "workflow/transfer_status_row.h"

namespace harkopix::workflow {
namespace {

constexpr int kHighlight = 2;
constexpr int kNormal = 7;

// Row 25 tells the transfer. While the scope is waited for, Ctrl-C stops the waits within a
// second: the terminal turns the key into SIGINT (no key is read meanwhile), and the waits
// take a break as a request to stop. The break is taken before the clear after a failed
// transfer, so that the clear is made, and a second Ctrl-C cuts it short; the end needs none.
class MenuTransferReport final : public TransferReport {
 public:
  MenuTransferReport(Console& console, std::string file_name)
      : console_(console), file_name_(std::move(file_name)) {}
  ~MenuTransferReport() override { set_break_signal(false); }
  MenuTransferReport(const MenuTransferReport&) = delete;
  MenuTransferReport& operator=(const MenuTransferReport&) = delete;

  void waiting(Clock::time_point start) override { row_.emplace(console_, file_name_, start); }
  void receiving() override { set_break_signal(true); }
  void progress(std::uint64_t total, std::optional<std::uint64_t> whole) override {
    row_->on_progress(total, whole);
  }
  void over(std::uint64_t) override {
    row_.reset();
    set_break_signal(false);
  }
  void failed() override { broke_ = !termination_requested() && take_break(); }
  void clearing(bool on) override { set_break_signal(on); }

  bool broke() const { return broke_; }

 private:
  void set_break_signal(bool on) {
    if (on == break_signal_) return;
    console_.set_break_signal(on);
    break_signal_ = on;
  }

  Console& console_;
  std::string file_name_;
  std::optional<TransferStatusRow> row_;
  bool broke_ = false;
  bool break_signal_ = false;
};

// What the hardcopy's exports tell of it besides its pixels.
HardcopyFacts hardcopy_facts(const WorkflowState& state) {
  HardcopyFacts facts;
  facts.source = state.id_reply;
  facts.description = state.orientation_label + ", " + state.colour_label + "; ";
  if (!state.interface_text.empty())
    facts.description += "interface " + state.interface_text + ", ";
  facts.description += "address " + std::to_string(state.address);
  return facts;
}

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
  MenuTransferReport report(console, file_name);
  TransferRequest request;
  request.device = state.device;
  request.file = target;
  request.exports = state.exports;
  request.facts = hardcopy_facts(state);
  const TransferResult done = transfer_hardcopy(gpib, request, report);

  if (done.stage == TransferResult::Stage::kAsked) return fail_with(done.cause);
  if (!done.ok()) {
    // The file's words name it as the file system does; the screen shows code page 437.
    const std::string what = name_to_screen(done.cause.message(), encoding) + done.had_come();
    const Next next = fail(what, name_to_screen(done.cause.detail(), encoding));
    if (!report.broke()) return pause(next);
    console.show_break();
    return Next::kQuit;
  }

  console.write_line("Image saved.");
  state.last_file = file_name;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s",
                std::chrono::duration<double>(done.elapsed).count());
  state.last_outcome = "Saved " + path + ": " + std::to_string(done.bytes) + " bytes in " + seconds;
  // The exports beside it: one that cannot be made is told, and the hardcopy stays stored.
  bool told = false;
  for (const ExportResult& made : done.exports) {
    const std::string name(made.format->name);
    if (made.status.is_ok()) {
      state.last_outcome += ", and its " + name;
      continue;
    }
    console.write_words("The " + name +
                        " was not written: " + name_to_screen(made.status.message(), encoding));
    state.last_outcome += "; no " + name + ": " + name_to_screen(made.status.detail(), encoding);
    told = true;
  }
  console.set_status(state.last_outcome);  // the progress of the transfer is over
  if (told) return pause(Next::kContinue);
  return termination_requested() ? Next::kQuit : Next::kContinue;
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
