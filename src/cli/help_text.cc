/*
 * Builds the texts for --help, --version and a usage error. usage_text() starts from a fixed
 * synopsis, appends options, interfaces and exit statuses row by row from their tables through
 * add_row(), and closes with fixed examples. A new table row therefore shows up by itself, whereas
 * the synopsis and the examples have to be edited by hand.
 */
#include "cli/help_text.h"

#include "base/version.h"
#include "cli/command_line.h"
#include "cli/command_output.h"
#include "cli/exit_codes.h"
#include "gpib/driver_factory.h"

namespace harkopix::cli {
namespace {

constexpr std::string_view kSynopsis =
    "Usage: harkopix [-i URI] [--png] [--trace FILE]\n"
    "       harkopix [-i URI] -a N [--vertical] [--colour] [-o FILE|-|DIR/]\n"
    "                [--count N [--interval SECONDS]] [--timeout SECONDS] [-q]\n"
    "                [--png] [--trace FILE]\n"
    "       harkopix [-i URI] -l [-q] [--trace FILE]\n"
    "       harkopix [-i URI] --listen [--count N] [-o DIR/] [--timeout SECONDS]\n"
    "                [-q] [--png] [--trace FILE]\n"
    "       harkopix -h | -V\n"
    "\n"
    "Captures hardcopies from Tektronix 11K/CSA sampling scopes over GPIB and\n"
    "stores them as TIFF files, byte for byte as the scope sends them. Without -a\n"
    "or -l it is the interactive program, which asks for the address, the settings\n"
    "and each file name on its screen. With -a it captures one hardcopy, stores it\n"
    "whole or not at all, prints the file's name and ends; progress goes to standard\n"
    "error when that is a terminal. An interface given as a VISA resource with an\n"
    "address (GPIB0::7::INSTR) gives -a its default: then -o, --vertical, --colour,\n"
    "--count, --interval or -q alone make the run a capture. With --count N it\n"
    "captures N hardcopies, each under a name of its own, and prints each name as it\n"
    "is stored; exit 1 when any failed. With --listen it asks for nothing: it stores\n"
    "each hardcopy the scope sends on its own (its front-panel HARDCOPY button, to\n"
    "an adapter in listen-only mode or on the scope's RS-232 port), whole or not at\n"
    "all, under a name of its own, until --count N are stored or it is stopped.\n"
    "--trace FILE writes every GPIB call, its result and the bytes into FILE as\n"
    "they happen, for a bug report.\n";

constexpr std::string_view kExamples =
    "Examples:\n"
    "  harkopix -i vxi11://gateway/gpib0 -a 7 --colour -o scope.tif\n"
    "  harkopix -i prologix:/dev/ttyUSB0 -a 7 -q -o - | gzip > scope.tif.gz\n"
    "  harkopix -i vxi11://gateway/gpib0 -a 7 --count 6 --interval 600 -o runs/\n"
    "  harkopix -i vxi11://gateway/gpib0 -l\n"
    "  harkopix -i prologix:/dev/ttyUSB0 --trace bus-trace.txt\n"
    "  harkopix -i prologix:/dev/ttyUSB0 --listen -o scans/ --png\n";

// The names column: "-a, --address N", "    --colour, --color".
std::string names_of(const OptionRow& o) {
  // Four blanks take the place of "-a, ", so that the long names line up whether or not an option
  // has a short one.
  std::string names = o.short_name != 0 ? std::string("-") + o.short_name + ", " : "    ";
  names += "--" + std::string(o.name);
  if (!o.alias.empty()) names += ", --" + std::string(o.alias);
  if (!o.value_name.empty()) names += " " + std::string(o.value_name);
  return names;
}

// Two columns, the second at `column` (its lines split at '\n'); a first one too wide for it
// gets a line of its own.
void add_row(std::string& text, std::string_view first, std::string_view second,
             std::size_t column) {
  std::string line = "  " + std::string(first);
  // At least two blanks must separate the columns. With column 24, a first text of 20 characters
  // still shares its row (2 + 20 + 2 = 24), while one of 21 gets its own line. This also ensures
  // that the resize() below only pads and never cuts a name.
  if (line.size() + 2 > column) {
    text += line + "\n";
    line.clear();
  }
  for (;;) {
    // Each pass takes one line off the front of `second`. The first pass pads the names, later
    // ones an emptied line, so continuation lines begin at the same column. The end is tested
    // after writing, so an empty `second` still gives its row.
    const std::size_t end = second.find('\n');
    line.resize(column, ' ');
    text += line + std::string(second.substr(0, end)) + "\n";
    if (end == std::string_view::npos) return;
    second.remove_prefix(end + 1);
    line.clear();
  }
}

}  // namespace

std::string usage_text() {
  std::string text(kSynopsis);
  text += "\nOptions:\n";
  // add_row() takes views; the temporary string from names_of() lives until the call returns,
  // which is long enough because add_row() keeps none of them.
  for (const OptionRow& o : option_table()) add_row(text, names_of(o), o.help, 24);
  text +=
      "\nInterfaces (URIs as in HARKOPIX_GPIB: scheme, scheme:path or\n"
      "scheme://host[:port]/path, each with ?name=value&... options; see harkopix(1)):\n";
  for (const gpib::Backend& b : gpib::backends()) add_row(text, b.scheme, b.description, 14);
  text += "\nExit status of -a, -l and --listen (the interactive program ends with 0):\n";
  // Meanings have lines of at most 70 characters, so starting at column 8 they end within 78 and
  // fit a terminal of 80.
  for (const ExitCodeRow& e : exit_code_table())
    add_row(text, std::to_string(e.code), e.meaning, 8);
  text += "\n";
  text += kExamples;
  return text;
}

std::string version_text() { return "harkopix " + std::string(kVersion) + "\n"; }

std::string usage_error_text(const Status& error) {
  return "harkopix: " + shown_safely(error.detail()) + "\nTry 'harkopix --help'.\n";
}

}  // namespace harkopix::cli
