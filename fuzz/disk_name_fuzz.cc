// Fuzz target for names on disk (workflow/disk_name.h) and the automatic hardcopy name
// (workflow/hardcopy_name.h). A typed name without control bytes goes to disk and comes back
// to the screen as it was typed, in either encoding (refused, with its output untouched, only
// when the encoding cannot hold it); any bytes read from disk come to the screen without a
// control byte and never longer; the control byte found is the first. The model made safe
// for a file name keeps every byte it may keep where it stood, and only those; the automatic
// name is that model, the time stamp of the broken-down time read back digit for digit, and
// ".tif".
//
// Input: [flags: bit 0 the encoding] [8 bytes of a time_t] [the name...].
// Needs src/workflow/disk_name.cc, hardcopy_name.cc and console/cp437.cc.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "workflow/disk_name.h"
#include "workflow/hardcopy_name.h"

namespace {

using harkopix::workflow::NameEncoding;

bool is_control(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return b < 0x20 || b == 0x7f;
}

bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

void check_names(std::string_view name, NameEncoding encoding) {
  namespace wf = harkopix::workflow;
  std::size_t first = std::string_view::npos;
  for (std::size_t i = 0; i < name.size() && first == std::string_view::npos; ++i)
    if (is_control(name[i])) first = i;
  FUZZ_CHECK(wf::find_control_byte(name) == first);

  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
  std::string disk = "untouched";
  const bool taken = wf::name_to_disk(name, encoding, &disk);
  FUZZ_CHECK(taken == (ascii || encoding == NameEncoding::kUtf8));
  if (!taken) FUZZ_CHECK(disk == "untouched");
  if (taken && ascii) FUZZ_CHECK(disk == name);
  if (taken && first == std::string_view::npos)
    FUZZ_CHECK(wf::name_to_screen(disk, encoding) == name);

  // Whatever bytes a directory holds.
  const std::string shown = wf::name_to_screen(name, encoding);
  FUZZ_CHECK(shown.size() <= name.size());
  for (char c : shown) FUZZ_CHECK(!is_control(c));
  if (encoding == NameEncoding::kAscii) {
    FUZZ_CHECK(shown.size() == name.size());
    for (char c : shown) FUZZ_CHECK(static_cast<std::uint8_t>(c) < 0x80);
  }
}

void check_automatic_name(std::string_view model, std::time_t when) {
  namespace wf = harkopix::workflow;
  const std::string safe = wf::file_name_safe_model(model);
  if (model.empty()) {
    FUZZ_CHECK(safe == "scope");
  } else {
    FUZZ_CHECK(safe.size() == model.size());
    for (std::size_t i = 0; i < safe.size(); ++i) {
      FUZZ_CHECK(kept(safe[i]));
      if (i > 0 || model[0] != '.') FUZZ_CHECK(safe[i] == (kept(model[i]) ? model[i] : '_'));
    }
    FUZZ_CHECK(safe.front() != '.');
  }

  // Times of some 35000 years either side of 1970: the clock's, not any int a year could be.
  when %= std::time_t{1} << 40;
  std::tm tm{};
  if (!gmtime_r(&when, &tm)) return;
  const std::string name = wf::automatic_hardcopy_name(model, tm);
  FUZZ_CHECK(name.starts_with(safe + "-"));
  FUZZ_CHECK(name.ends_with(wf::kAutomaticExtension));
  FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
  const long year = tm.tm_year + 1900L;
  if (year < 0 || year > 9999) return;
  // MODEL-YYYYMMDD-HHMMSS.tif
  const std::string_view stamp = std::string_view(name).substr(safe.size());
  FUZZ_CHECK(stamp.size() == 1 + 8 + 1 + 6 + wf::kAutomaticExtension.size());
  auto number = [&](std::size_t at, std::size_t digits) {
    long n = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      FUZZ_CHECK(stamp[i] >= '0' && stamp[i] <= '9');
      n = n * 10 + (stamp[i] - '0');
    }
    return n;
  };
  FUZZ_CHECK(number(1, 4) == year && number(5, 2) == tm.tm_mon + 1 && number(7, 2) == tm.tm_mday);
  FUZZ_CHECK(stamp[9] == '-');
  FUZZ_CHECK(number(10, 2) == tm.tm_hour && number(12, 2) == tm.tm_min &&
             number(14, 2) == tm.tm_sec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9 || size > 4096) return 0;
  const NameEncoding encoding = (data[0] & 1) ? NameEncoding::kAscii : NameEncoding::kUtf8;
  const auto when = harkopix::fuzz::value_from<std::int64_t>(harkopix::fuzz::as_text(data + 1, 8));
  const std::string_view name = harkopix::fuzz::as_text(data + 9, size - 9);
  check_names(name, encoding);
  check_automatic_name(name, static_cast<std::time_t>(when));
  return 0;
}
