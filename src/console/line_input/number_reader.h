// The number reader: typed text to a number, as BASIC's line input reads it. Blanks are
// ignored wherever they stand; "&H" hexadecimal and "&O"/"&" octal whole numbers; otherwise a
// sign, digits with at most one ".", and an "E" or "D" exponent; at most 18 significant
// digits count; a type mark (# ! % &) right after the number is taken with it when it fits.
// "&H"/"&O" values of 16 bits are signed 16-bit numbers, of 32 bits signed 32-bit numbers;
// longer ones are an overflow. A type mark after them fits as after a decimal whole number.
#pragma once

#include <cstddef>
#include <string_view>

namespace harkopix {

struct NumberReading {
  enum class Failure { kNone, kOverflow, kTypeMismatch };
  double value = 0;  // 0 when the text holds no digits, and on kOverflow
  bool has_digits = false;
  // Index in the text just past the number and its type mark; the caller checks the rest.
  std::size_t end = 0;
  Failure failure = Failure::kNone;
};

NumberReading read_number(std::string_view text);

}  // namespace harkopix
