/*
 * Lists the instruments from the command line. run_list() makes the driver, hands it to a Gpib and
 * gives list_instruments() three hooks, through which progress and replies are written while the
 * scan goes on. The hooks share one ProgressLine, which is cleared before another line is written,
 * since both streams may be the same terminal. After the scan, its outcome and the number of
 * answers decide the exit code.
 */
#include "cli/list_command.h"

#include <unistd.h>

#include "base/stop_request.h"
#include "base/stop_signals.h"
#include "cli/command_output.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "console/cp437.h"

namespace harkopix::cli {

std::string list_line(const workflow::ListedReply& reply, bool utf8) {
  // kTheInstrument is a marker in the address field, not an address to print, so a word replaces
  // it; a reply from address 7 begins "7: ".
  const std::string where = reply.address == workflow::kTheInstrument
                                ? std::string("instrument")
                                : std::to_string(reply.address);
  return where + ": " + GlyphSet(utf8).text(reply.reply);
}

int run_list(const Configuration& config) {
  std::unique_ptr<gpib::Driver> driver;
  Status s = make_configured_driver(config, &driver);
  if (!s.is_ok()) {
    write_error(STDERR_FILENO, s);
    return kExitUsage;
  }
  gpib::Gpib gpib(std::move(driver));
  gpib.set_trace(config.trace);
  StopSignals signals;
  const bool utf8 = environment_locale_is_utf8();
  ProgressLine progress(STDERR_FILENO, config.progress);
  workflow::ListHooks hooks;
  // The hooks hold `progress` by reference, so it has to outlive the list_instruments() call that
  // uses them.
  hooks.asking = [&progress](int address) {
    progress.show(address == workflow::kTheInstrument
                      ? std::string("Asking the instrument for id? ...")
                      : "Asking address " + std::to_string(address) + " of 30 for id? ...");
  };
  hooks.in_use = [&progress](int address) {
    progress.clear();
    write_line(STDERR_FILENO,
               "harkopix: " +
                   (address == workflow::kTheInstrument ? std::string("the instrument")
                                                        : "address " + std::to_string(address)) +
                   " is in use by another client; it was not asked");
  };
  hooks.answered = [&progress, utf8](const workflow::ListedReply& reply) {
    progress.clear();
    write_output(list_line(reply, utf8) + "\n");
  };
  const workflow::ListResult result = workflow::list_instruments(gpib, hooks);
  progress.clear();
  // A scan that did not finish takes its code from the outcome, even if some instruments answered
  // before; their lines are already out.
  if (result.outcome != workflow::Outcome::kDone) {
    write_error(STDERR_FILENO, result.cause);
    return finish_output(exit_code(result.outcome, termination_signal()));
  }
  // The scan itself ended as kDone here, which exit_code() would turn into 0, so the code for no
  // answer is chosen by hand.
  if (result.answered == 0) {
    write_error(STDERR_FILENO,
                Status::not_found("listing the instruments",
                                  result.one_instrument
                                      ? "the instrument did not answer id?; check the interface "
                                        "and that the instrument is on"
                                      : "none answered id? at addresses 1 to 30; check the "
                                        "interface, the cable and that the instruments are on"));
    return kExitNotReached;
  }
  return finish_output(kExitDone);
}

}  // namespace harkopix::cli
