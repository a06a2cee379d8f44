// Fuzz target for what a driver library's standard error is made to say: the ni488 back end's
// wording of a call's outcome (gpib/ni488_cause.h), which reads linux-gpib's lines after a
// failed find, and the rows the workflow shows for those lines (workflow/library_says.h).
//  - the outcome fails exactly when ERR is set or the find failed, and its cause is ok exactly
//    then not; a failure keeps ibsta (with ERR) and iberr, is told under what the call was for
//    with the iberr named, never passes a system error code on as a count (EDVR), is a
//    time-out when TIMO is set; the lines are read only for a failed find in linux-gpib; a
//    missing configuration file said by the library is told as one, naming the file;
//  - the rows are at most kShownLibraryLines, the first lines in order, each "WHO says: TEXT"
//    without a tab and cut to two screen rows with "..." when longer; a line of plain text
//    that fits is shown as it is; an ASCII locale shows nothing beyond ASCII; the row for the
//    lines not shown counts them truly.
//
// Input: [ibsta: 2 bytes] [iberr] [ibcnt: 2 bytes, signed] [flags] [length of the name found]
// [the name] [lines, each ended by LF...]; flags: bit 0 the find failed, bit 1 linux-gpib,
// bit 2 the lines were captured, bit 3 an ASCII locale, bits 4 to 7 lines not kept.
// Links the core (library_says.cc writes to a Console).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/row_breaker.h"
#include "console/screen.h"
#include "fuzz_check.h"
#include "gpib/ni488_cause.h"
#include "gpib/ni488_codes.h"
#include "workflow/library_says.h"

namespace {

namespace gpib = harkopix::gpib;
using harkopix::Status;
using harkopix::workflow::NameEncoding;

bool same(const gpib::IbResult& a, const gpib::IbResult& b) {
  return a.ibsta == b.ibsta && a.iberr == b.iberr && a.ibcnt == b.ibcnt &&
         a.cause.code() == b.cause.code() && a.cause.context() == b.cause.context() &&
         a.cause.detail() == b.cause.detail();
}

void check_outcome(const gpib::Ni488Call& call, const gpib::StatusWords& words,
                   gpib::Ni488Library library,
                   const std::optional<std::vector<std::string>>& said) {
  const gpib::IbResult r = gpib::ni488_outcome(call, words, library, said);
  const bool failed = (words.ibsta & gpib::ERR) != 0 || call.find_failed;
  FUZZ_CHECK(r.failed() == failed);
  FUZZ_CHECK(r.cause.is_ok() == !failed);
  if (!failed) {
    FUZZ_CHECK(r.ibsta == words.ibsta && r.iberr == 0 && r.ibcnt == words.ibcnt);
  } else {
    FUZZ_CHECK(r.ibsta == (words.ibsta | gpib::ERR) && r.iberr == words.iberr);
    FUZZ_CHECK(r.cause.context() == call.doing);
    const std::string& detail = r.cause.detail();
    FUZZ_CHECK(detail.find(" (iberr ") != std::string::npos && detail.ends_with(")"));
    FUZZ_CHECK(r.ibcnt == (words.iberr == gpib::EDVR ? 0 : words.ibcnt));
    if (words.ibsta & gpib::TIMO) FUZZ_CHECK(r.cause.code() == Status::Code::kTimeout);
  }
  // The lines tell something only of a failed find in linux-gpib.
  if (!call.find_failed || library != gpib::Ni488Library::kLinuxGpib)
    FUZZ_CHECK(same(r, gpib::ni488_outcome(call, words, library, std::nullopt)));
  if (failed && call.find_failed && library == gpib::Ni488Library::kLinuxGpib &&
      words.iberr == gpib::EDVR && !(words.ibsta & gpib::TIMO) && said) {
    bool missing = false;
    for (const std::string& line : *said)
      missing = missing || line.find("failed to open configuration file") != std::string::npos;
    if (missing) {
      FUZZ_CHECK(r.cause.code() == Status::Code::kNotFound);
      FUZZ_CHECK(r.cause.detail().starts_with("no /etc/gpib.conf"));
    }
  }
}

bool plain(std::string_view line) {
  for (char c : line)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

void check_rows(std::string_view library, const harkopix::DiagnosticLines::Since& since,
                NameEncoding encoding) {
  namespace wf = harkopix::workflow;
  const std::vector<std::string> rows = wf::library_rows(library, since, encoding);
  const std::uint64_t total = since.not_kept + since.lines.size();
  FUZZ_CHECK(rows.size() <= wf::kShownLibraryLines);
  FUZZ_CHECK((total == 0) == rows.empty());
  const std::string who = library.empty() ? "the driver library" : std::string(library);
  const auto columns = static_cast<std::size_t>(harkopix::Screen::kColumns);
  std::size_t shown = 0;
  for (const std::string& row : rows) {
    if (!row.starts_with(who + " says: ")) break;
    FUZZ_CHECK(shown < since.lines.size());
    // Two screen rows at most, as the row breaker breaks it.
    const std::vector<std::string> screen_rows = harkopix::break_into_rows(row, columns);
    FUZZ_CHECK(screen_rows.size() <= 2);
    for (const std::string& r : screen_rows) FUZZ_CHECK(r.size() <= columns);
    FUZZ_CHECK(row.find('\t') == std::string::npos);
    const std::string& line = since.lines[shown];
    const std::string text = row.substr(who.size() + 7);
    if (encoding == NameEncoding::kAscii)
      for (char c : text) FUZZ_CHECK(static_cast<std::uint8_t>(c) < 0x80);
    // A plain line is shown whole where it fits two rows, else cut with "...".
    const bool fits =
        harkopix::break_into_rows(who + " says: " + std::string(line), columns).size() <= 2;
    if (plain(line) && fits) FUZZ_CHECK(text == line);
    if (plain(line) && !fits) FUZZ_CHECK(row.ends_with("..."));
    ++shown;
  }
  if (shown == total) {
    FUZZ_CHECK(rows.size() == shown);
    return;
  }
  // The last row says how many lines it stands for.
  FUZZ_CHECK(rows.size() == shown + 1);
  FUZZ_CHECK(
      rows.back().starts_with(who + " says " + std::to_string(total - shown) + " more lines"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7 || size > 8192) return 0;
  gpib::StatusWords words;
  words.ibsta = data[0] << 8 | data[1];
  words.iberr = data[2] < 0xf0 ? data[2] % 24 : static_cast<int>(data[2]) - 0x100;
  words.ibcnt = static_cast<std::int16_t>(data[3] << 8 | data[4]);
  const std::uint8_t flags = data[5];
  const std::size_t name_length = data[6];
  if (size < 7 + name_length) return 0;
  gpib::Ni488Call call;
  call.doing = "finding the board";
  call.found_name = std::string(harkopix::fuzz::as_text(data + 7, name_length));
  call.find_failed = (flags & 1) != 0;
  const auto library = (flags & 2) ? gpib::Ni488Library::kLinuxGpib : gpib::Ni488Library::kOther;

  harkopix::DiagnosticLines::Since since;
  const std::string_view text =
      harkopix::fuzz::as_text(data + 7 + name_length, size - 7 - name_length);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    since.lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  since.not_kept = flags >> 4;
  std::optional<std::vector<std::string>> said;
  if (flags & 4) said = since.lines;

  check_outcome(call, words, library, said);
  const NameEncoding encoding = (flags & 8) ? NameEncoding::kAscii : NameEncoding::kUtf8;
  check_rows(library == gpib::Ni488Library::kLinuxGpib ? "linux-gpib" : "", since, encoding);
  return 0;
}
