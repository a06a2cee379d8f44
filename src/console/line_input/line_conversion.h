// Turning an edited line into the value of a line input's variable, by the rules of BASIC's
// INPUT statement. A failed conversion says which message, if any, comes before "Redo from
// start"; the output variable is left untouched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harkopix {

enum class ConversionError {
  kNone,
  kRedo,          // "Redo from start" alone
  kOverflow,      // "Overflow", then "Redo from start"
  kTypeMismatch,  // "Type mismatch", then "Redo from start"
};

// Blanks before the field are skipped; a field that starts with '"' runs to the next '"' with
// blanks kept and only blanks after it; otherwise the field ends at a comma or the end of the
// line, trailing blanks removed. A comma outside quotes makes the line invalid.
ConversionError convert_to_text(std::string_view line, std::string* out);

// The number reader's value rounded to the nearest, halves to even; empty or blank gives 0;
// anything but blanks after the number is invalid; outside -32768..32767 is kOverflow.
ConversionError convert_to_int16(std::string_view line, std::int16_t* out);

// Rounding to the nearest whole number, halves to the even neighbour.
double round_half_even(double value);

}  // namespace harkopix
