// The one-shot capture, run from the command line: one hardcopy from the scope at one address,
// without a question and without the console. The link opening and the identification of
// scope_link.h (the command's opening, which leaves the other instruments alone), the set-up
// command of hardcopy_settings.h for the orientation and form asked for, then the transfer of
// transfer.h into a temporary file. Only a whole hardcopy is kept: stored under the name given
// (over a regular file of that name, as the menu stores, the file a symbolic link names, or written
// into a FIFO or a character device there, as to a descriptor; any other kind of file there is
// refused before "COPY START"), under an automatic name that no file has yet (hardcopy_name.h, with
// -2, -3, ... added), or copied to a descriptor (standard output) and stored nowhere. A failure, a
// break or a termination stores nothing, writes nothing to the descriptor (but for one while the
// bytes are being copied there, which the cause then tells) and leaves every earlier file as it
// was. The whole run is breakable: a break ends its waits as a termination does (the caller
// installs the handlers that set them, base/stop_signals.h), and a run that was told to stop makes
// no further call to the bus. One thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "workflow/image/exports.h"
#include "workflow/outcome.h"
#include "workflow/scope_link.h"
#include "workflow/transfer.h"

namespace harkopix::workflow {

struct OneShotRequest {
  int address = 0;                 // 1 to 30
  int timeout_code = gpib::T100s;  // the device time-out (--timeout)
  bool vertical = false;           // the orientation: ";BITM DIR:VERT", else ";BITM DIR:HOR"
  bool colour = false;             // the form: ";BITM FORM:SCREEN", else ";BITM FORM:HIRES"
  Exports exports;                 // made beside the stored file (none for kDescriptor)
  std::string interface_text;      // the interface as configured, for the exports to tell

  enum class Output { kAutomatic, kFile, kDescriptor };
  Output output = Output::kAutomatic;
  std::filesystem::path file;       // kFile: a Linux path as typed
  std::filesystem::path directory;  // kAutomatic: where the file goes; empty: the current one
  int descriptor = -1;              // kDescriptor: where the bytes go
  // kDescriptor, and kFile into a FIFO or a device: where the hardcopy waits until it is whole.
  std::filesystem::path scratch_directory = "/tmp";

  // The wall clock for the automatic name (its local time); nullptr: the system's.
  std::time_t (*clock)() = nullptr;
};

struct OneShotResult {
  Outcome outcome = Outcome::kFailed;
  // Unless kDone: what failed, why, and what to do, to be shown in one line.
  Status cause;
  std::string model;             // as the scope named it, once identified
  std::filesystem::path stored;  // kFile, kAutomatic: the name the hardcopy was stored under
  // kFile: the FIFO or character device the hardcopy was written into; nothing is stored then.
  std::filesystem::path written_into;
  std::uint64_t bytes = 0;  // the size of the hardcopy stored or copied
  // Each export wanted: the file written, or why none could be (the hardcopy is stored all
  // the same).
  std::vector<ExportResult> exports;
};

// Takes the progress of the transfer as a line of text (TransferStatus): when an update is
// due, and once more when the transfer is over (when bytes had come).
using ProgressSink = std::function<void(const std::string& text)>;

// The capture holds the lock of the scope's address on a shared interface (AddressLock of
// scope_link.h) from before "id?" until the hardcopy is received; `notice` is told when it
// waits for another client to let go.
OneShotResult capture_once(gpib::Gpib& gpib, const OneShotRequest& request,
                           const ProgressSink& progress = {}, const NoticeSink& notice = {});

}  // namespace harkopix::workflow
