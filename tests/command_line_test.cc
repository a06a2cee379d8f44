// The command line, option by option: what each sets, each value it refuses word for word,
// the options that belong to one kind of run, "--" and stray arguments, and the usage text
// that the tables make.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include "cli/exit_codes.h"
#include "cli/help_text.h"
#include "gpib/driver_factory.h"

namespace harkopix::cli {

// A parse in a failure message, member by member (the comparison is CommandLine's own).
void PrintTo(const CommandLine& l, std::ostream* os) {
  *os << "action " << static_cast<int>(l.action) << " interface " << l.interface.value_or("-")
      << " address " << l.address << " vertical " << l.vertical << " colour " << l.colour
      << " output " << l.output.value_or("-") << " quiet " << l.quiet << " png " << l.png
      << " count " << l.count << " count_given " << l.count_given << " interval " << l.interval
      << " timeout " << l.timeout << " trace " << l.trace.value_or("-") << " capture_asked_by \""
      << l.capture_asked_by << "\"";
}

namespace {

using Action = CommandLine::Action;

// Turns a row's arguments into the label a failure is traced by. The quotes keep an empty argument
// or a leading space visible: {"-a", " 5"} becomes '-a' ' 5'. A list holding one empty string
// gives '', so it can't be mistaken for no arguments at all, which gives (none).
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  // The space goes in front of each argument but the first. Even an empty argument leaves its two
  // quotes in text, so the test for the first one holds. The inner parentheses make a std::string
  // before the outer +, which could not join two plain literals.
  for (const auto& a : args) text += (text.empty() ? "" : " ") + ("'" + a + "'");
  return text.empty() ? "(none)" : text;
}

// Compares the whole CommandLine with the expected one, not just the member the option is about,
// so an option that also disturbs another member fails its row.
TEST(CommandLineTest, EachOptionSetsItsPart) {
  struct Case {
    std::vector<std::string> args;
    CommandLine expected;
  };
  // Expected lines start from a default CommandLine, so a row spells out just what its arguments
  // change and the remaining members must still hold their defaults.
  auto line = [](Action action) {
    CommandLine l;
    l.action = action;
    return l;
  };
  // Address 0 stands for a capture whose address was not typed. It lies outside the 1 to 30 that
  // --address accepts, so it can't be confused with a given one.
  auto capture = [&](int address) {
    CommandLine l = line(Action::kCapture);
    l.address = address;
    return l;
  };
  // Takes the line by value and returns the changed copy, which lets a row be written as a single
  // expression inside the array. The auto parameter accepts a different lambda from each row.
  auto with = [](CommandLine l, auto change) {
    change(l);
    return l;
  };
  // Among the rows are the finer points of parsing. A repeated option keeps its last value, so -a
  // 5 -a 6 gives 6. A value is taken even if it looks like an option, so -o -- names a file "--".
  // Short options may be joined, as in -qa 5. --col fits both --colour and --color, yet is
  // accepted because the two mean the same, whereas --ver is refused in the next test because its
  // two matches differ.
  const Case cases[] = {
      {{}, line(Action::kInteractive)},
      {{"--"}, line(Action::kInteractive)},
      {{"-i", "sim"}, with(line(Action::kInteractive), [](auto& l) { l.interface = "sim"; })},
      {{"--interface=vxi11://gw/gpib0"},
       with(line(Action::kInteractive), [](auto& l) { l.interface = "vxi11://gw/gpib0"; })},
      {{"--interface", ""}, with(line(Action::kInteractive), [](auto& l) { l.interface = ""; })},
      {{"-a", "5"}, capture(5)},
      {{"-a1"}, capture(1)},
      {{"--address=30"}, capture(30)},
      {{"--addr", "7"}, capture(7)},
      {{"-a", "5", "-a", "6"}, capture(6)},
      {{"-a", "5", "--"}, capture(5)},
      {{"-a", "5", "--vertical"}, with(capture(5), [](auto& l) { l.vertical = true; })},
      {{"-a", "5", "--colour"}, with(capture(5), [](auto& l) { l.colour = true; })},
      {{"-a", "5", "--color"}, with(capture(5), [](auto& l) { l.colour = true; })},
      {{"-a", "5", "--col"}, with(capture(5), [](auto& l) { l.colour = true; })},
      {{"-a", "5", "-o", "x.tif"}, with(capture(5), [](auto& l) { l.output = "x.tif"; })},
      {{"-a", "5", "--output=dir/Scope 1.TIF"},
       with(capture(5), [](auto& l) { l.output = "dir/Scope 1.TIF"; })},
      {{"-a", "5", "-o", "-"}, with(capture(5), [](auto& l) { l.output = "-"; })},
      {{"-a", "5", "-o", "--"}, with(capture(5), [](auto& l) { l.output = "--"; })},
      {{"-qa", "5"}, with(capture(5), [](auto& l) { l.quiet = true; })},
      {{"-i", "sim", "-a", "9", "--vertical", "--color", "-o", "-", "-q"},
       with(capture(9),
            [](auto& l) {
              // With -a given, capture_asked_by stays empty although --vertical, --color, -o and
              // -q are present: the address has already asked for the capture, so no option needs
              // to be remembered for it.
              l.interface = "sim";
              l.vertical = l.colour = l.quiet = true;
              l.output = "-";
            })},
      {{"--png"}, with(line(Action::kInteractive), [](auto& l) { l.png = true; })},
      {{"-a", "5", "--png"}, with(capture(5), [](auto& l) { l.png = true; })},
      {{"-a", "5", "--count", "3"},
       with(capture(5),
            [](auto& l) {
              l.count = 3;
              // Set beside count so that a typed count can be told from the default. The listener
              // depends on the difference: without --count it goes on until it is stopped.
              l.count_given = true;
            })},
      {{"-a", "5", "--count=1000000", "--interval=86400"},
       with(capture(5),
            [](auto& l) {
              // Both values are the inclusive upper limits. The refusals below start just past
              // them, at 1000001 and 86400.5.
              l.count = 1000000;
              l.count_given = true;
              l.interval = 86400;
            })},
      {{"-a", "5", "--count", "1", "-o", "x.tif"},
       with(capture(5),
            [](auto& l) {
              l.output = "x.tif";
              // The count is not set here because 1 is also its default, so the flag is the sole
              // trace of --count 1. A single file is accepted with it, since one capture fits one
              // file; --count 2 with x.tif is refused.
              l.count_given = true;
            })},
      {{"-a", "5", "--count", "2", "-o", "runs/"},
       with(capture(5),
            [](auto& l) {
              l.count = 2;
              l.count_given = true;
              // The slash at the end is what makes this a directory, and so allows a count of 2.
              // The same count with "runs" is refused as one file for two hardcopies.
              l.output = "runs/";
            })},
      {{"-a", "5", "--interval", "0.25"}, with(capture(5), [](auto& l) { l.interval = 0.25; })},
      {{"-a", "5", "--interval", ".5"}, with(capture(5), [](auto& l) { l.interval = 0.5; })},
      {{"-a", "5", "--interval", "2."}, with(capture(5), [](auto& l) { l.interval = 2; })},
      {{"-a", "5", "--interval", "0"}, capture(5)},
      // Like --output, --count and --interval alone ask for a capture.
      {{"--count", "2"},
       with(capture(0),
            [](auto& l) {
              l.count = 2;
              l.count_given = true;
              // Remembers which option implied the capture, so that a later complaint about the
              // missing address can name it. With -a 5 in front, as in the rows above, this stays
              // empty.
              l.capture_asked_by = "--count";
            })},
      {{"--interval", "1"},
       with(capture(0),
            [](auto& l) {
              l.interval = 1;
              // An interval asks for a capture without --count too; count stays 1 and count_given
              // false.
              l.capture_asked_by = "--interval";
            })},
      // An option for a one-shot capture without --address asks for a capture at the address
      // the interface names (the configuration's to find); --list keeps it a list.
      {{"-o", "x.tif"},
       with(capture(0),
            [](auto& l) {
              l.output = "x.tif";
              // The long name is recorded although -o was typed, so later messages read the same
              // for either spelling.
              l.capture_asked_by = "--output";
            })},
      {{"-i", "TCPIP::gw::gpib0,9::INSTR", "--colour", "--vertical"},
       with(capture(0),
            [](auto& l) {
              // The resource is kept as typed and not taken apart here. The 9 in it is an address,
              // but the parse leaves address at 0 and make_configuration reads it later.
              l.interface = "TCPIP::gw::gpib0,9::INSTR";
              l.colour = l.vertical = true;
              // Two options here could ask for the capture, and one name is kept: --colour, which
              // was typed first.
              l.capture_asked_by = "--colour";
            })},
      {{"-q"},
       with(capture(0),
            [](auto& l) {
              l.quiet = true;
              // Taken alone, -q counts as asking for a capture. It also suits the list, so
              // make_configuration's refusal, when no address turns up, offers --list as well as
              // --address.
              l.capture_asked_by = "--quiet";
            })},
      {{"-i", "GPIB0::7::INSTR"},
       with(line(Action::kInteractive), [](auto& l) { l.interface = "GPIB0::7::INSTR"; })},
      {{"-i", "GPIB0::7::INSTR", "-l", "-q"},
       with(line(Action::kList),
            [](auto& l) {
              l.interface = "GPIB0::7::INSTR";
              // Here -l settles what kind of run it is, so -q leaves capture_asked_by empty, and
              // the 7 in the resource does not turn the list into a capture.
              l.quiet = true;
            })},
      {{"-l"}, line(Action::kList)},
      {{"--list", "-q", "-i", "sim"},
       with(line(Action::kList),
            [](auto& l) {
              l.quiet = true;
              l.interface = "sim";
            })},
      // --trace is for every run, and asks for none.
      {{"--trace", "bus.txt"},
       with(line(Action::kInteractive), [](auto& l) { l.trace = "bus.txt"; })},
      {{"--tr=./-", "-l"}, with(line(Action::kList), [](auto& l) { l.trace = "./-"; })},
      {{"-a", "5", "--trace", "t", "--trace", "u"},
       with(capture(5), [](auto& l) { l.trace = "u"; })},
      {{"-a", "5", "--timeout", "0.1"}, with(capture(5), [](auto& l) { l.timeout = 0.1; })},
      {{"-a", "5", "--timeout=1000"}, with(capture(5), [](auto& l) { l.timeout = 1000; })},
      {{"-a", "5", "--timeout", "2.5"}, with(capture(5), [](auto& l) { l.timeout = 2.5; })},
      {{"--timeout", "5"},
       with(capture(0),
            [](auto& l) {
              l.timeout = 5;
              // --timeout implies a capture as --count does, while --trace in the rows above
              // leaves the run interactive.
              l.capture_asked_by = "--timeout";
            })},
      // --listen takes the options that name where and how many, and stays a listener.
      {{"--listen"}, line(Action::kListen)},
      {{"--listen", "-i", "prologix:/dev/ttyUSB0", "--count", "2", "-o", "scans/", "--png",
        "--timeout", "30", "-q"},
       with(line(Action::kListen),
            [](auto& l) {
              l.interface = "prologix:/dev/ttyUSB0";
              // Neither --count, -o, --timeout nor -q turns this into a capture or fills
              // capture_asked_by, because --listen has already settled the run. The next row puts
              // --count first and expects the same, so the order typed does not matter.
              l.count = 2;
              l.count_given = true;
              // The listener needs the slash whatever the count, since it names each hardcopy
              // itself. A plain x.tif or - is refused in the next test.
              l.output = "scans/";
              l.png = l.quiet = true;
              l.timeout = 30;
            })},
      {{"--count", "1", "--listen"},
       with(line(Action::kListen), [](auto& l) { l.count_given = true; })},
      {{"-h"}, line(Action::kHelp)},
      {{"--help"}, line(Action::kHelp)},
      {{"-V"}, line(Action::kVersion)},
      {{"--version"}, line(Action::kVersion)},
      // --help and --version end the parse where they stand.
      {{"--help", "--bogus", "stray"}, line(Action::kHelp)},
      {{"-a", "5", "-V", "-a", "0"}, with(line(Action::kVersion), [](auto& l) { l.address = 5; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // A new line for each row, so nothing set by one row can satisfy or spoil the next.
    CommandLine got;
    Status s = parse_command_line(c.args, &got);
    // A refused parse ends the whole test here, with the refusal's text shown, because got would
    // hold nothing worth comparing. A mismatch on the next line lets the remaining rows run.
    ASSERT_TRUE(s.is_ok()) << s.message();
    EXPECT_EQ(got, c.expected);
  }
}

// Two styles of message are fixed here. Trouble with the option itself repeats the spelling typed,
// so -qa gives "option '-a' needs a value" and --addr is quoted as --addr. Trouble with its value
// names the long option, so -a 0 gives "--address: '0' ...". Options that clash are named in the
// same order whichever was typed first, as with -a 5 --listen and --listen -a 5.
TEST(CommandLineTest, EachRefusalWordForWord) {
  const struct {
    std::vector<std::string> args;
    // The full expected text, compared exactly, so rewording a message in the parser means
    // changing its row here.
    const char* error;
  } cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--frobnicate=1"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-qx"}, "unknown option '-x'"},
      {{"-a", "5", "-Q"}, "unknown option '-Q'"},
      {{"--ver"}, "option '--ver' is ambiguous: --vertical or --version"},
      {{"--quiet=1"}, "option '--quiet' takes no value"},
      {{"-a", "5", "--vertical=yes"}, "option '--vertical' takes no value"},
      {{"-a", "5", "--col=1"}, "option '--col' takes no value"},
      {{"-a"}, "option '-a' needs a value"},
      {{"-qa"}, "option '-a' needs a value"},
      {{"--address"}, "option '--address' needs a value"},
      {{"--addr"}, "option '--addr' needs a value"},
      {{"-i"}, "option '-i' needs a value"},
      {{"-a", "5", "-o"}, "option '-o' needs a value"},
      {{"-a", "0"}, "--address: '0' is not an address from 1 to 30"},
      {{"-a", "31"}, "--address: '31' is not an address from 1 to 30"},
      {{"--address="}, "--address: '' is not an address from 1 to 30"},
      {{"-a", "x"}, "--address: 'x' is not an address from 1 to 30"},
      {{"-a", "5x"}, "--address: '5x' is not an address from 1 to 30"},
      {{"-a", "-5"}, "--address: '-5' is not an address from 1 to 30"},
      {{"-a", "+5"}, "--address: '+5' is not an address from 1 to 30"},
      {{"-a", " 5"}, "--address: ' 5' is not an address from 1 to 30"},
      {{"-a", "99999999999"}, "--address: '99999999999' is not an address from 1 to 30"},
      {{"-a", "5", "-o", ""},
       "--output: the file name is empty (give a file, or - for standard output)"},
      {{"scope.tif"}, "unexpected argument 'scope.tif' (harkopix takes options only; see --help)"},
      {{"-a", "5", "x.tif"},
       "unexpected argument 'x.tif' (harkopix takes options only; see --help)"},
      {{"-"}, "unexpected argument '-' (harkopix takes options only; see --help)"},
      {{"--", "-a", "5"}, "unexpected argument '-a' (harkopix takes options only; see --help)"},
      {{"-a", "5", "-l"}, "--address and --list cannot go together"},
      {{"--list", "--address=5"}, "--address and --list cannot go together"},
      {{"-l", "--vertical"}, "--vertical is for a one-shot capture: give --address N too"},
      {{"-l", "-o", "x.tif"}, "--output is for a one-shot capture: give --address N too"},
      {{"-l", "--count", "2"}, "--count is for a one-shot capture: give --address N too"},
      {{"-l", "--interval", "2"}, "--interval is for a one-shot capture: give --address N too"},
      {{"-a", "5", "--count"}, "option '--count' needs a value"},
      {{"-a", "5", "--count", "0"}, "--count: '0' is not a number of captures from 1 to 1000000"},
      {{"-a", "5", "--count", "1000001"},
       "--count: '1000001' is not a number of captures from 1 to 1000000"},
      {{"-a", "5", "--count", "-1"}, "--count: '-1' is not a number of captures from 1 to 1000000"},
      {{"-a", "5", "--count", "2.5"},
       "--count: '2.5' is not a number of captures from 1 to 1000000"},
      {{"-a", "5", "--count="}, "--count: '' is not a number of captures from 1 to 1000000"},
      {{"-a", "5", "--interval", "86400.5"},
       "--interval: '86400.5' is not a number of seconds from 0 to 86400"},
      {{"-a", "5", "--interval", "-1"},
       "--interval: '-1' is not a number of seconds from 0 to 86400"},
      {{"-a", "5", "--interval", "1e3"},
       "--interval: '1e3' is not a number of seconds from 0 to 86400"},
      {{"-a", "5", "--interval", "inf"},
       "--interval: 'inf' is not a number of seconds from 0 to 86400"},
      {{"-a", "5", "--interval", "."},
       "--interval: '.' is not a number of seconds from 0 to 86400"},
      {{"-a", "5", "--interval", "1.2.3"},
       "--interval: '1.2.3' is not a number of seconds from 0 to 86400"},
      {{"-a", "5", "--interval", " 1"},
       "--interval: ' 1' is not a number of seconds from 0 to 86400"},
      {{"-a", "5", "--interval="}, "--interval: '' is not a number of seconds from 0 to 86400"},
      {{"-a", "5", "--int", "1"}, "option '--int' is ambiguous: --interface or --interval"},
      {{"--trace"}, "option '--trace' needs a value"},
      {{"--trace="}, "--trace: the file name is empty (give the trace's file)"},
      {{"-a", "5", "--trace", "-"},
       "--trace: the trace goes into a file, not standard output; give its name (./- for a "
       "file named -)"},
      {{"--lis"}, "option '--lis' is ambiguous: --list or --listen"},
      {{"-a", "5", "--timeout"}, "option '--timeout' needs a value"},
      {{"-a", "5", "--timeout", "0.09"},
       "--timeout: '0.09' is not a number of seconds from 0.1 to 1000"},
      {{"-a", "5", "--timeout", "1000.5"},
       "--timeout: '1000.5' is not a number of seconds from 0.1 to 1000"},
      {{"-a", "5", "--timeout", "0"}, "--timeout: '0' is not a number of seconds from 0.1 to 1000"},
      {{"-a", "5", "--timeout", "-1"},
       "--timeout: '-1' is not a number of seconds from 0.1 to 1000"},
      {{"-a", "5", "--timeout", "1e2"},
       "--timeout: '1e2' is not a number of seconds from 0.1 to 1000"},
      {{"-a", "5", "--timeout="}, "--timeout: '' is not a number of seconds from 0.1 to 1000"},
      {{"-l", "--timeout", "5"}, "--timeout is for a one-shot capture: give --address N too"},
      {{"--listen", "-a", "5"}, "--address and --listen cannot go together"},
      {{"-a", "5", "--listen"}, "--address and --listen cannot go together"},
      {{"--listen", "-l"}, "--list and --listen cannot go together"},
      {{"--listen", "--vertical"},
       "--vertical is for a one-shot capture: --listen takes each hardcopy as the "
       "scope's own settings make it, when the scope sends it"},
      {{"--colour", "--listen"},
       "--colour is for a one-shot capture: --listen takes each hardcopy as the "
       "scope's own settings make it, when the scope sends it"},
      {{"--listen", "--interval", "2"},
       "--interval is for a one-shot capture: --listen takes each hardcopy as the "
       "scope's own settings make it, when the scope sends it"},
      {{"--listen", "-o", "x.tif"},
       "--output x.tif names one file, and --listen stores each hardcopy under a name of its "
       "own: give --output DIR/ for a directory, or leave out --output"},
      {{"--listen", "-o", "-"},
       "--output - names one file, and --listen stores each hardcopy under a name of its own: "
       "give --output DIR/ for a directory, or leave out --output"},
      // One file holds one hardcopy.
      {{"-a", "5", "--count", "3", "-o", "x.tif"},
       "--output x.tif holds one hardcopy, and --count asks for 3: give --output DIR/ for a "
       "directory, or leave out --output"},
      {{"-a", "5", "-o", "-", "--count", "2"},
       "--output - holds one hardcopy, and --count asks for 2: give --output DIR/ for a "
       "directory, or leave out --output"},
      {{"-a", "5", "-o", "runs", "--count", "2"},
       "--output runs holds one hardcopy, and --count asks for 2: give --output DIR/ for a "
       "directory, or leave out --output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    CommandLine got;
    got.address = 17;  // untouched by a failed parse
    // Together with the address above, this shows that the result is written only on success. In
    // the row -a 5 -Q the parser has already met a valid address 5 when it fails, and the caller
    // must still see 17.
    got.interface = "untouched";
    Status s = parse_command_line(c.args, &got);
    EXPECT_EQ(s.code(), Status::Code::kInvalid);
    EXPECT_EQ(s.detail(), c.error);
    EXPECT_EQ(got.address, 17);
    EXPECT_EQ(got.interface, "untouched");
    // The action was never set above, so this is its default. Rows such as -l --vertical would
    // show kList here if a half-finished parse leaked out.
    EXPECT_EQ(got.action, Action::kInteractive);
  }
}

// The arguments are copied for getopt_long, which may not change the caller's; and a parse
// starts afresh after one that stopped in the middle.
TEST(CommandLineTest, ParsesAgainFromTheStart) {
  // The parse has met -q and address 5 by the time --bogus stops it, which leaves something behind
  // for the second parse to trip over.
  const std::vector<std::string> first = {"-qa", "5", "--bogus"};
  CommandLine line;
  EXPECT_FALSE(parse_command_line(first, &line).is_ok());
  // getopt_long may reorder the argument array it is given, so the vector is checked against a
  // fresh copy of the same three strings.
  EXPECT_EQ(first, (std::vector<std::string>{"-qa", "5", "--bogus"}));
  ASSERT_TRUE(parse_command_line({"-a", "6"}, &line).is_ok());
  // getopt_long keeps its reading position in global variables. Were that position carried over
  // from the first parse, -a 6 could be skipped and the parse still succeed, with the address left
  // at 0.
  EXPECT_EQ(line.address, 6);
  // The same line object served both parses, so this also shows that -q from the failed one did
  // not stay in it.
  EXPECT_FALSE(line.quiet);
}

// --help shows every option row, every back end with its description and every exit code,
// from their tables.
TEST(CommandLineTest, UsageListsTheTables) {
  // The checks that follow look for each table entry somewhere in the text. They fix neither the
  // order of the entries nor the wording around them.
  const std::string text = usage_text();
  for (const OptionRow& o : option_table()) {
    EXPECT_NE(text.find("--" + std::string(o.name)), std::string::npos) << o.name;
    // A help text may run over several lines, and just its first is looked for. Without a line
    // break find gives npos, and substr then takes the whole text.
    const std::string first_line(o.help.substr(0, o.help.find('\n')));
    EXPECT_NE(text.find(first_line), std::string::npos) << o.name;
  }
  // The two spaces before and the one after tie the match to a whole word at an indent, so "sim"
  // is not found inside "simulated".
  for (const gpib::Backend& b : gpib::backends())
    EXPECT_NE(text.find("  " + std::string(b.scheme) + " "), std::string::npos) << b.scheme;
  // The description must appear unbroken: wrapping it over two lines in the usage text would fail
  // here.
  for (const gpib::Backend& b : gpib::backends())
    EXPECT_NE(text.find(b.description), std::string::npos) << b.scheme;
  // The spaces on both sides keep a short code from matching within a longer number: "  1 " is not
  // found in "  12 ".
  for (const ExitCodeRow& e : exit_code_table())
    EXPECT_NE(text.find("  " + std::to_string(e.code) + " "), std::string::npos) << e.code;
  // Fits a terminal of 80 columns.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The length leaves out the line break, so 79 characters pass and 80 fail, which keeps the
    // last of the 80 columns free. It counts bytes, so a character outside ASCII weighs more than
    // the one column it fills.
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    // Steps past the line break. An empty line has end equal to start and length 0, and the extra
    // 1 still moves the loop on.
    start = end + 1;
  }
}

}  // namespace
}  // namespace harkopix::cli
