// The line conversions on any line. A failed conversion leaves the variable untouched; a
// converted whole number lies within half of the number read and writes back to itself; a text
// field is a piece of the line that quoting gives back, and an unquoted one holds no comma and
// no blanks at its ends. round_half_even() on the input's bytes as a double: a whole number at
// most 0.5 away, even on a tie.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/line_input/line_conversion.h"
#include "console/line_input/number_reader.h"
#include "fuzz_check.h"

namespace harkopix {
namespace {

constexpr std::int16_t kUntouched = 12345;
constexpr std::string_view kUntouchedText = "untouched";

void check_int16(std::string_view line) {
  std::int16_t v = kUntouched;
  const ConversionError e = convert_to_int16(line, &v);
  if (e != ConversionError::kNone) {
    FUZZ_CHECK(v == kUntouched);
    return;
  }
  const NumberReading r = read_number(line);
  FUZZ_CHECK(std::fabs(r.value - v) <= 0.5);
  std::int16_t again = kUntouched;
  FUZZ_CHECK(convert_to_int16(std::to_string(v), &again) == ConversionError::kNone);
  FUZZ_CHECK(again == v);
}

void check_text(std::string_view line) {
  std::string out(kUntouchedText);
  const ConversionError e = convert_to_text(line, &out);
  FUZZ_CHECK(e == ConversionError::kNone || e == ConversionError::kRedo);
  if (e != ConversionError::kNone) {
    FUZZ_CHECK(out == kUntouchedText);
    return;
  }
  FUZZ_CHECK(line.find(out) != line.npos);
  const std::size_t first = line.find_first_not_of(' ');
  const bool quoted = first != line.npos && line[first] == '"';
  if (!quoted) {
    FUZZ_CHECK(out.find(',') == out.npos);
    FUZZ_CHECK(out.empty() || (out.front() != ' ' && out.back() != ' '));
    std::string again;
    FUZZ_CHECK(convert_to_text(out, &again) == ConversionError::kNone && again == out);
  }
  if (out.find('"') == out.npos) {
    std::string again;
    FUZZ_CHECK(convert_to_text("  \"" + out + "\"  ", &again) == ConversionError::kNone);
    FUZZ_CHECK(again == out);
  }
}

void check_rounding(std::string_view bytes) {
  const double x = fuzz::value_from<double>(bytes);
  const double r = round_half_even(x);
  if (!std::isfinite(x)) {
    FUZZ_CHECK(std::isnan(x) ? std::isnan(r) : r == x);
    return;
  }
  FUZZ_CHECK(std::trunc(r) == r);
  const double distance = std::fabs(r - x);  // exact: r is within one of x
  FUZZ_CHECK(distance <= 0.5);
  if (distance == 0.5) FUZZ_CHECK(std::fmod(r, 2.0) == 0);
}

}  // namespace
}  // namespace harkopix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harkopix;
  const std::string_view line = fuzz::as_text(data, size);
  check_int16(line);
  check_text(line);
  check_rounding(line);
  return 0;
}
