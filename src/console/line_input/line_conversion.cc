/*
 * Converts an edited line into the single value a line input asks for, a text or a 16-bit integer.
 * Both conversions write *out only when they return kNone, so a refused line leaves the caller's
 * variable unchanged.
 */
#include "console/line_input/line_conversion.h"

#include <cmath>

#include "console/line_input/number_reader.h"

namespace harkopix {
namespace {

bool only_blanks(std::string_view text) { return text.find_first_not_of(' ') == text.npos; }

}  // namespace

ConversionError convert_to_text(std::string_view line, std::string* out) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == line.npos) {
    out->clear();
    return ConversionError::kNone;
  }
  std::string_view field = line.substr(start);
  if (field.front() == '"') {
    field.remove_prefix(1);
    const std::size_t close = field.find('"');
    // Without a closing quote the text runs to the end of the line, trailing blanks included.
    if (close != field.npos) {
      if (!only_blanks(field.substr(close + 1))) return ConversionError::kRedo;
      field = field.substr(0, close);
    }
    out->assign(field);
    return ConversionError::kNone;
  }
  // A comma would start a second field, and there is only one variable.
  if (field.find(',') != field.npos) return ConversionError::kRedo;
  field = field.substr(0, field.find_last_not_of(' ') + 1);
  out->assign(field);
  return ConversionError::kNone;
}

ConversionError convert_to_int16(std::string_view line, std::int16_t* out) {
  const NumberReading r = read_number(line);
  switch (r.failure) {
    case NumberReading::Failure::kOverflow:
      return ConversionError::kOverflow;
    case NumberReading::Failure::kTypeMismatch:
      return ConversionError::kTypeMismatch;
    case NumberReading::Failure::kNone:
      break;
  }
  if (!only_blanks(line.substr(r.end))) return ConversionError::kRedo;
  const double value = round_half_even(r.value);
  // Rounding comes first: 32767.5 becomes 32768 and overflows, while -32768.5 becomes -32768 and
  // fits. The negated test also refuses NaN.
  if (!(value >= -32768.0 && value <= 32767.0)) return ConversionError::kOverflow;
  *out = static_cast<std::int16_t>(value);
  return ConversionError::kNone;
}

double round_half_even(double value) {
  if (!std::isfinite(value)) return value;
  const double whole = std::trunc(value);
  const double fraction = std::fabs(value - whole);  // exact: the low bits of the value
  const double away = whole + (value < 0 ? -1.0 : 1.0);
  if (fraction < 0.5) return whole;
  if (fraction > 0.5) return away;
  // A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  return std::fmod(whole, 2.0) == 0 ? whole : away;
}

}  // namespace harkopix
