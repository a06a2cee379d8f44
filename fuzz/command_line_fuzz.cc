// Fuzz target for the command line (cli/command_line.h): the input is the arguments after the
// program's name, separated by NUL bytes. A parse that fails leaves its output untouched and
// says so as a usage error; one that succeeds gives a line whose every field is one an option
// can set, and that line, written back as long options ("--address=7"), parses again to the
// same line. A parse depends on nothing but the arguments: twice the same gives the same.
//
// Needs src/cli/command_line.cc, base/status.cc and base/whole_number.cc.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_check.h"

namespace {

using harkopix::Status;
using harkopix::cli::CommandLine;
using Action = CommandLine::Action;

// Whole lines (CommandLine's operator== is defaulted, so a new member is compared too).
bool same(const CommandLine& a, const CommandLine& b) { return a == b; }

// The interval as the shortest decimal that reads back as the same number (no exponent, which
// the option does not take). The smallest double takes some 330 characters so written.
std::string decimal(double seconds) {
  std::array<char, 512> text{};
  const auto r =
      std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  FUZZ_CHECK(r.ec == std::errc());
  return std::string(text.data(), r.ptr);
}

// A line no parse gives: what a failed parse must leave as it was.
CommandLine untouched() {
  CommandLine line;
  line.action = Action::kVersion;
  line.interface = "untouched";
  line.address = 99;
  line.output = "";
  line.capture_asked_by = "untouched";
  return line;
}

// The line as long options, in the order of the table.
std::vector<std::string> written_back(const CommandLine& line) {
  if (line.action == Action::kHelp) return {"--help"};
  if (line.action == Action::kVersion) return {"--version"};
  std::vector<std::string> args;
  if (line.interface) args.push_back("--interface=" + *line.interface);
  if (line.address > 0) args.push_back("--address=" + std::to_string(line.address));
  if (line.vertical) args.emplace_back("--vertical");
  if (line.colour) args.emplace_back("--colour");
  if (line.output) args.push_back("--output=" + *line.output);
  if (line.action == Action::kList) args.emplace_back("--list");
  if (line.action == Action::kListen) args.emplace_back("--listen");
  if (line.quiet) args.emplace_back("--quiet");
  if (line.png) args.emplace_back("--png");
  if (line.trace) args.push_back("--trace=" + *line.trace);
  if (line.count_given) args.push_back("--count=" + std::to_string(line.count));
  // Given as they are, an interval of 0 and a time-out of 100 still ask for a capture.
  if (line.action == Action::kCapture) args.push_back("--interval=" + decimal(line.interval));
  if (line.action == Action::kCapture || line.action == Action::kListen)
    args.push_back("--timeout=" + decimal(line.timeout));
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> args;
  const std::string_view text = harkopix::fuzz::as_text(data, size);
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    args.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (size == 0) args.clear();

  CommandLine line = untouched();
  const Status s = harkopix::cli::parse_command_line(args, &line);
  CommandLine again = untouched();
  const Status s2 = harkopix::cli::parse_command_line(args, &again);
  FUZZ_CHECK(s.is_ok() == s2.is_ok() && s.detail() == s2.detail());
  FUZZ_CHECK(same(line, again));
  if (!s.is_ok()) {
    FUZZ_CHECK(same(line, untouched()));
    FUZZ_CHECK(harkopix::cli::is_usage_error(s));
    FUZZ_CHECK(!s.detail().empty());
    return 0;
  }

  FUZZ_CHECK(line.address == 0 || (line.address >= 1 && line.address <= 30));
  FUZZ_CHECK(!line.output || !line.output->empty());
  FUZZ_CHECK(!line.trace || (!line.trace->empty() && *line.trace != "-"));
  if (line.address > 0)
    FUZZ_CHECK(line.action == Action::kCapture || line.action == Action::kHelp ||
               line.action == Action::kVersion);
  if (line.action == Action::kCapture && line.address == 0) {
    // Asked for by an option that is set, named as its long form.
    const std::string& by = line.capture_asked_by;
    FUZZ_CHECK((by == "--vertical" && line.vertical) || (by == "--colour" && line.colour) ||
               (by == "--output" && line.output) || (by == "--quiet" && line.quiet) ||
               by == "--count" || by == "--interval" || by == "--timeout");
  } else {
    FUZZ_CHECK(line.capture_asked_by.empty());
  }
  if (line.action == Action::kHelp || line.action == Action::kVersion) return 0;
  FUZZ_CHECK(line.timeout >= 0.1 && line.timeout <= 1000);
  FUZZ_CHECK(line.count_given || line.count == 1);
  // A listener addresses nobody and stores under names of its own.
  if (line.action == Action::kListen)
    FUZZ_CHECK(line.address == 0 && (!line.output || line.output->ends_with('/')) &&
               !line.vertical && !line.colour && line.interval == 0);

  CommandLine back = untouched();
  const Status b = harkopix::cli::parse_command_line(written_back(line), &back);
  FUZZ_CHECK(b.is_ok());
  // Which option asked for the capture is the first one typed; written back, the first one in
  // the table's order.
  back.capture_asked_by = line.capture_asked_by;
  FUZZ_CHECK(same(back, line));
  return 0;
}
