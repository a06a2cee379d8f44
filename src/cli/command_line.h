// The command line of harkopix, parsed by getopt_long into a CommandLine: a pure parse of the
// arguments, with no file, device or variable looked at. Each option is one row of a table
// (its names, its value, the help line, which kind of run it is for, and what it sets), which
// the parser, the usage text (help_text.h) and the checks between options all read: an option
// is added there and in CommandLine. A value is taken as typed here; what it means for the
// run (an interface URI, a file) is the configuration's business (configuration.h).
// getopt_long keeps global state: not thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace harkopix::cli {

struct CommandLine {
  enum class Action {
    kInteractive,  // no option that asks for another: the program on its screen
    kCapture,      // -a/--address, or an option for it: one hardcopy, then the end
    kList,         // -l/--list: the instruments on the bus
    kListen,       // --listen: the hardcopies the scope sends on its own
    kHelp,         // -h/--help
    kVersion,      // -V/--version
  };
  Action action = Action::kInteractive;
  std::optional<std::string> interface;  // -i/--interface URI, as typed
  int address = 0;                       // -a/--address N, 1 to 30; 0: not given
  bool vertical = false;                 // --vertical; horizontal otherwise
  bool colour = false;                   // --colour/--color; black and white otherwise
  std::optional<std::string> output;     // -o/--output FILE, as typed; "-" is standard output
  bool quiet = false;                    // -q/--quiet
  bool png = false;                      // --png: a PNG beside each stored hardcopy
  int count = 1;                         // --count N: captures, 1 to 1000000
  bool count_given = false;              // --listen without --count goes on until a stop
  double interval = 0;                   // --interval SECONDS between their starts, 0 to 86400
  std::optional<std::string> trace;      // --trace FILE: every bus operation into FILE
  double timeout = 100;                  // --timeout SECONDS: the device time-out, 0.1 to 1000
  // A capture without --address: the first option that asked for it ("--output"). The
  // address is then the one the interface names (GPIB0::7::INSTR), if it names one.
  std::string capture_asked_by;

  bool operator==(const CommandLine&) const = default;
};

// Which runs an option is for; given for another, it is a usage error.
enum class OptionFor { kAny, kCapture, kCaptureOrList, kCaptureOrListen };

struct OptionRow {
  std::string_view name;        // the long name, "address"
  std::string_view alias;       // another long name for the same option, "color"; or ""
  char short_name;              // 'a', or 0 for none
  std::string_view value_name;  // "N", or "" for an option without a value
  std::string_view help;        // for the usage text: lines of at most 54 characters
  OptionFor for_run;
  // Sets what the option says; a value it cannot take fails with kInvalid saying why.
  Status (*apply)(std::string_view value, CommandLine* line);
};

// Every option, in the order the usage text lists them.
std::span<const OptionRow> option_table();

// Parses the arguments after the program's name. --help and --version end the parse where
// they stand (what follows them is not looked at). An option for a one-shot capture without
// --address makes the run a capture all the same (capture_asked_by says which): its address is
// the default the interface gives, which only the configuration knows (address_missing() when
// there is none). On failure the Status is kInvalid with one line that names the option or
// argument and what is wrong with it ("unknown option '--frobnicate'", "--address: '31' is not
// an address from 1 to 30") as its detail, and *out is left untouched.
Status parse_command_line(const std::vector<std::string>& arguments, CommandLine* out);

// Whether --output names a directory for automatic names rather than a file: it ends in '/'
// ("scans/"). A directory that is given without it is a file name, refused as one.
bool names_a_directory(std::string_view output);

// The usage error of a capture that no address was found for: "--output is for a one-shot
// capture: give --address N too" (with "or --listen" for an option that is for both).
Status address_missing(const CommandLine& line);

// Whether a failure is about the command line as typed (parse_command_line, address_missing):
// told with a pointer to --help.
bool is_usage_error(const Status& s);

}  // namespace harkopix::cli
