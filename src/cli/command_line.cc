/*
 * Turns typed arguments into one CommandLine or one usage error. The parser builds getopt_long's
 * short and long option lists from the rows of kOptions, maps each code that comes back to a row
 * index, and runs that row's apply function, which checks the value and writes it into a local
 * CommandLine. The row indices are kept in typed order. Once reading ends they decide whether the
 * run becomes a capture and which combinations are refused, so checks on a single value sit in the
 * apply functions and checks between options come after the loop.
 */
#include "cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>

#include "base/whole_number.h"
#include "workflow/listener.h"
#include "workflow/repeated_capture.h"

namespace harkopix::cli {
namespace {

using Action = CommandLine::Action;

// Doubles as the mark that is_usage_error() looks for, so a usage failure built with another
// context would no longer be recognised as one.
constexpr std::string_view kUsageContext = "command line";

Status usage(std::string detail) {
  return Status::invalid(std::string(kUsageContext), std::move(detail));
}

// Overwrites whatever action an earlier option set: after "--list --address 3" only kCapture is
// left. The parser therefore notes address, list and listen in flags of its own to find such
// pairs.
Status set_action(Action action, CommandLine* line) {
  line->action = action;
  return Status::ok();
}

Status apply_help(std::string_view, CommandLine* line) { return set_action(Action::kHelp, line); }
Status apply_version(std::string_view, CommandLine* line) {
  return set_action(Action::kVersion, line);
}
Status apply_list(std::string_view, CommandLine* line) { return set_action(Action::kList, line); }
Status apply_listen(std::string_view, CommandLine* line) {
  return set_action(Action::kListen, line);
}

// Leaves the action alone, so -i by itself still starts the interactive program.
Status apply_interface(std::string_view value, CommandLine* line) {
  line->interface = std::string(value);
  return Status::ok();
}

// The lower bound of 1 keeps 0 free to mean that no address was given, which make_configuration()
// relies on.
Status apply_address(std::string_view value, CommandLine* line) {
  int address = 0;
  if (!parse_whole_number(value, &address) || address < 1 || address > 30)
    return usage("--address: '" + std::string(value) + "' is not an address from 1 to 30");
  line->address = address;
  return set_action(Action::kCapture, line);
}

Status apply_vertical(std::string_view, CommandLine* line) {
  line->vertical = true;
  return Status::ok();
}

Status apply_colour(std::string_view, CommandLine* line) {
  line->colour = true;
  return Status::ok();
}

// "--output=" arrives here as an empty value. It has no trailing '/' and is not "-", so it would
// otherwise go on as a file name.
Status apply_output(std::string_view value, CommandLine* line) {
  if (value.empty())
    return usage("--output: the file name is empty (give a file, or - for standard output)");
  line->output = std::string(value);
  return Status::ok();
}

Status apply_quiet(std::string_view, CommandLine* line) {
  line->quiet = true;
  return Status::ok();
}

Status apply_png(std::string_view, CommandLine* line) {
  line->png = true;
  return Status::ok();
}

// count_given is needed beside the number because "--count 1" equals the default: a listener then
// stops after one hardcopy, while without the option its count becomes 0.
Status apply_count(std::string_view value, CommandLine* line) {
  int count = 0;
  if (!parse_whole_number(value, &count) || count < 1 || count > workflow::kMaxCaptureCount)
    return usage("--count: '" + std::string(value) + "' is not a number of captures from 1 to " +
                 std::to_string(workflow::kMaxCaptureCount));
  line->count = count;
  line->count_given = true;
  return Status::ok();
}

// Seconds as typed: decimal digits with a fraction after one '.' allowed ("2", "0.5", ".5"),
// nothing else (no sign, exponent, "inf").
bool parse_seconds(std::string_view text, double* out) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto dots = std::count(text.begin(), text.end(), '.');
  // One digit at least is required, so "" and "." fail here, as do "1.2.3", "-1" and "1e3"; "2."
  // passes.
  if (dots > 1 || !std::any_of(text.begin(), text.end(), digit) ||
      !std::all_of(text.begin(), text.end(), [&](char c) { return digit(c) || c == '.'; }))
    return false;
  double value = 0;
  const char* end = text.data() + text.size();
  // from_chars ignores the locale, so '.' is the decimal point everywhere. A number too large for
  // a double comes back as an error in ec and is refused.
  const auto [p, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (ec != std::errc() || p != end) return false;
  *out = value;
  return true;
}

// Needs no lower bound: parse_seconds() accepts no sign, so the value is 0 or more.
Status apply_interval(std::string_view value, CommandLine* line) {
  double seconds = 0;
  if (!parse_seconds(value, &seconds) || seconds > workflow::kMaxIntervalSeconds)
    return usage("--interval: '" + std::string(value) +
                 "' is not a number of seconds from 0 to 86400");
  line->interval = seconds;
  return Status::ok();
}

Status apply_trace(std::string_view value, CommandLine* line) {
  if (value.empty()) return usage("--trace: the file name is empty (give the trace's file)");
  // Standard output holds the stored names (or the hardcopy, or the screen): not the trace.
  if (value == "-")
    return usage(
        "--trace: the trace goes into a file, not standard output; give its name "
        "(./- for a file named -)");
  line->trace = std::string(value);
  return Status::ok();
}

// "0" is well formed for parse_seconds() and is refused here by the minimum instead.
Status apply_timeout(std::string_view value, CommandLine* line) {
  double seconds = 0;
  if (!parse_seconds(value, &seconds) || seconds < workflow::kMinTimeoutSeconds ||
      seconds > workflow::kMaxTimeoutSeconds)
    return usage("--timeout: '" + std::string(value) +
                 "' is not a number of seconds from 0.1 to 1000");
  line->timeout = seconds;
  return Status::ok();
}

// A row's index is its identity within a parse: code_of(), long_form() and the list of given
// options work with it. An empty value name makes getopt_long take no value, and for_run other
// than kAny lets the option start a capture without --address. Long names may be abbreviated, so a
// new name can make a prefix ambiguous, as "--in" is between interface and interval.
constexpr OptionRow kOptions[] = {
    {"interface", "", 'i', "URI", "the GPIB interface (over HARKOPIX_GPIB and the files)",
     OptionFor::kAny, apply_interface},
    {"address", "", 'a', "N", "capture one hardcopy from the scope at address N (1-30)",
     OptionFor::kAny, apply_address},
    {"vertical", "", 0, "", "portrait (landscape by default)", OptionFor::kCapture, apply_vertical},
    {"colour", "color", 0, "", "in colour (black and white by default)", OptionFor::kCapture,
     apply_colour},
    {"output", "", 'o', "FILE",
     "store it in FILE, or with - on standard output\n(default: MODEL-YYYYMMDD-HHMMSS.tif here, "
     "-2 ... added\nwhen that is taken); a name ending in / is a\ndirectory for such names",
     OptionFor::kCaptureOrListen, apply_output},
    {"count", "", 0, "N",
     "capture N hardcopies (1-1000000), each under its\nown name (here, or in -o DIR/)",
     OptionFor::kCaptureOrListen, apply_count},
    {"interval", "", 0, "SECONDS",
     "from the start of one capture to the next\n(0-86400, fractions allowed; 0 by default)",
     OptionFor::kCapture, apply_interval},
    {"timeout", "", 0, "SECONDS",
     "the device time-out (0.1-1000, 100 by default);\nwith --listen the longest silence inside "
     "a\nhardcopy",
     OptionFor::kCaptureOrListen, apply_timeout},
    {"list", "", 'l', "", "list the instruments answering id? at addresses 1-30", OptionFor::kAny,
     apply_list},
    {"trace", "", 0, "FILE",
     "write every GPIB call and its result into FILE,\nfor bringing up real hardware (any run)",
     OptionFor::kAny, apply_trace},
    {"listen", "", 0, "",
     "store each hardcopy the scope sends on its own\n(its HARDCOPY button), until --count N or "
     "a stop",
     OptionFor::kAny, apply_listen},
    {"quiet", "", 'q', "", "no progress on standard error", OptionFor::kCaptureOrList, apply_quiet},
    {"png", "", 0, "", "also a PNG beside each stored hardcopy (as png = yes)", OptionFor::kAny,
     apply_png},
    {"help", "", 'h', "", "this text", OptionFor::kAny, apply_help},
    {"version", "", 'V', "", "the program's name and version", OptionFor::kAny, apply_version},
};
constexpr int kCount = static_cast<int>(std::size(kOptions));

// getopt_long's code for a row: its short name, or past every character for one without.
int code_of(int row) {
  // Row 1 gives 'a', and row 2, which has no short name, gives 258. Codes from 256 up cannot
  // collide with a letter or with the ':' and '?' that getopt_long returns for errors.
  return kOptions[row].short_name != 0 ? kOptions[row].short_name : 256 + row;
}

int row_of(int code) {
  for (int i = 0; i < kCount; ++i)
    if (code_of(i) == code) return i;
  return -1;
}

// Gives the table's main name however the option was typed: "-o" becomes "--output" and "--color"
// becomes "--colour". address_missing() compares against this form.
std::string long_form(int row) { return "--" + std::string(kOptions[row].name); }

// The option as the user wrote it: "--addr" (a long one, without its "=value"), "-a".
std::string as_typed(std::string_view element, int short_code) {
  // Without an '=' find() returns npos and the whole element is kept.
  if (element.starts_with("--")) return std::string(element.substr(0, element.find('=')));
  return std::string("-") + static_cast<char>(short_code);
}

// Why getopt_long refused a long option that was no missing value: unknown, ambiguous, or
// given a value it does not take.
std::string refused_long(std::string_view element) {
  // The caller passes only elements that begin with "--", so the short code 0 is not used and
  // cutting off two characters is in range.
  const std::string typed = as_typed(element, 0);
  const std::string_view name = std::string_view(typed).substr(2);
  // A set, so that "--colo", which fits both colour and its alias, counts as one row and not as an
  // ambiguity.
  std::set<int> rows;
  for (int i = 0; i < kCount; ++i)
    for (std::string_view n : {kOptions[i].name, kOptions[i].alias})
      if (!n.empty() && n.starts_with(name)) rows.insert(i);
  // An empty name, from "--=x", is a prefix of every option and has to be caught before the count
  // of rows means anything.
  if (rows.empty() || name.empty()) return "unknown option '" + typed + "'";
  if (rows.size() > 1) {
    std::string which;
    for (int i : rows) which += (which.empty() ? "" : " or ") + long_form(i);
    return "option '" + typed + "' is ambiguous: " + which;
  }
  return "option '" + typed + "' takes no value";
}

// The options of a row given for a run they are not for.
Status check_for_run(const CommandLine& line, const std::vector<int>& given) {
  // Goes through the options as typed, so the first one that does not fit is the one reported. A
  // capture passes untouched, since both tests ask for the list or the listener.
  for (int row : given) {
    const OptionRow& o = kOptions[row];
    const bool capture_only = o.for_run == OptionFor::kCapture;
    if ((capture_only || o.for_run == OptionFor::kCaptureOrListen) && line.action == Action::kList)
      return usage(long_form(row) + " is for a one-shot capture: give --address N too");
    // A listener asks nothing of the scope.
    if (capture_only && line.action == Action::kListen)
      return usage(long_form(row) +
                   " is for a one-shot capture: --listen takes each hardcopy as the scope's own "
                   "settings make it, when the scope sends it");
  }
  return Status::ok();
}

}  // namespace

std::span<const OptionRow> option_table() { return kOptions; }

bool names_a_directory(std::string_view output) { return output.ends_with('/'); }

// The code alone is not enough: make_configuration() also returns kInvalid, for instance for a
// hardcopy sent to a terminal, under a different context.
bool is_usage_error(const Status& s) {
  return s.code() == Status::Code::kInvalid && s.context() == kUsageContext;
}

// Looks the option up by its long form to choose the hint: "--quiet" suggests --list as the
// alternative, "--output" suggests --listen, and a capture-only option such as "--vertical" leaves
// the loop for the plain message.
Status address_missing(const CommandLine& line) {
  const std::string& option = line.capture_asked_by;
  for (const OptionRow& o : kOptions) {
    if (option != "--" + std::string(o.name)) continue;
    if (o.for_run == OptionFor::kCaptureOrList)
      return usage(option +
                   " is for a one-shot capture or the list: give --address N or --list too");
    if (o.for_run == OptionFor::kCaptureOrListen)
      return usage(option +
                   " is for a one-shot capture or --listen: give --address N or --listen too");
    break;
  }
  return usage(option + " is for a one-shot capture: give --address N too");
}

Status parse_command_line(const std::vector<std::string>& arguments, CommandLine* out) {
  // getopt_long wants writable C strings; it gets copies, so the caller's stay as they are.
  std::vector<std::string> texts = {"harkopix"};
  // The texts must be complete before pointers into them are taken: a later insertion could move
  // the strings and leave argv dangling.
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());

  // '+': the first argument that is no option ends them (and is then a stray one); ':': a
  // missing value comes back as ':', apart from an unknown option.
  std::string short_options = "+:";
  std::vector<option> long_options;
  for (int i = 0; i < kCount; ++i) {
    const OptionRow& o = kOptions[i];
    const int has_arg = o.value_name.empty() ? no_argument : required_argument;
    if (o.short_name != 0) {
      // With the present table the string becomes "+:i:a:o:lqhV".
      short_options += o.short_name;
      if (has_arg == required_argument) short_options += ':';
    }
    // The names are views into string literals, so they end in NUL.
    long_options.push_back({o.name.data(), has_arg, nullptr, code_of(i)});
    // The alias carries the same code and value rule as the main name, so both lead to one row and
    // getopt_long does not call their common prefix ambiguous.
    if (!o.alias.empty()) long_options.push_back({o.alias.data(), has_arg, nullptr, code_of(i)});
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  CommandLine line;
  std::vector<int> given;
  bool address = false, list = false, listen = false;
  optind = 0;  // glibc: start afresh
  // Keeps getopt_long from printing messages itself; the refusals are returned as a Status
  // instead.
  opterr = 0;
  for (;;) {
    // The element being read: getopt_long moves optind past it only once it is done with it.
    const int at = optind == 0 ? 1 : optind;
    const int code =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) break;
    const std::string_view element = at < argc ? std::string_view(texts[at]) : std::string_view();
    if (code == ':') {
      // optopt holds the option's code here. For a row without a short name that is 256 or more
      // and no printable character, hence the long name from the table.
      const int row = row_of(optopt);
      const std::string typed =
          row >= 0 && kOptions[row].short_name == 0 ? long_form(row) : as_typed(element, optopt);
      return usage("option '" + typed + "' needs a value");
    }
    if (code == '?') {
      if (element.starts_with("--")) return usage(refused_long(element));
      return usage("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
    }
    const int row = row_of(code);
    // optarg is null for an option without a value, and a string_view must not be made from a null
    // pointer.
    Status s = kOptions[row].apply(optarg ? optarg : "", &line);
    if (!s.is_ok()) return s;
    // Returns before the checks between options, so "--list --address 3 --help" shows the help. A
    // bad value ahead of --help has already failed.
    if (line.action == Action::kHelp || line.action == Action::kVersion) {
      *out = line;
      return Status::ok();
    }
    given.push_back(row);
    // Recognised by the apply function, not by a row number, so rows can be moved freely as long
    // as these functions stay unique to their rows.
    address = address || kOptions[row].apply == apply_address;
    list = list || kOptions[row].apply == apply_list;
    listen = listen || kOptions[row].apply == apply_listen;
  }
  // Also catches whatever follows a bare "--", which ends the options.
  if (optind < argc)
    return usage("unexpected argument '" + texts[optind] +
                 "' (harkopix takes options only; see --help)");
  if (address && list) return usage("--address and --list cannot go together");
  // Address and list together were refused just above, so at most one of them is set here and the
  // message names the right one.
  if (listen && (address || list))
    return usage(std::string(address ? "--address" : "--list") +
                 " and --listen cannot go together");
  // Without --address, an option for a one-shot capture asks for one at the address the
  // interface names (GPIB0::7::INSTR); the configuration finds it, or says what is missing.
  if (!address && !list && !listen) {
    // The first option that is not for any run decides: "--png --quiet -o x.tif" records
    // "--quiet", while "--png" alone stays interactive.
    for (int row : given) {
      if (kOptions[row].for_run == OptionFor::kAny) continue;
      line.action = Action::kCapture;
      line.capture_asked_by = long_form(row);
      break;
    }
  }
  // Has to follow the step above, which may have changed the action to a capture.
  Status s = check_for_run(line, given);
  if (!s.is_ok()) return s;
  // Hardcopies come as the scope sends them, each under a name of its own.
  if (line.action == Action::kListen && line.output && !names_a_directory(*line.output))
    return usage("--output " + *line.output +
                 " names one file, and --listen stores each hardcopy under a name of its own: "
                 "give --output DIR/ for a directory, or leave out --output");
  // "-" is no directory either, so "--count 3 -o -" is refused here, while "--count 1 -o x.tif" is
  // accepted.
  if (line.count > 1 && line.output && !names_a_directory(*line.output))
    return usage("--output " + *line.output + " holds one hardcopy, and --count asks for " +
                 std::to_string(line.count) +
                 ": give --output DIR/ for a directory, or leave out --output");
  *out = line;
  return Status::ok();
}

}  // namespace harkopix::cli
