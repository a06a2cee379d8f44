#include "console/line_input/number_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace harkopix {
namespace {

constexpr int kSignificantDigits = 18;
// Far beyond what a double can hold either way, small enough to add digit counts to.
constexpr long kExponentLimit = 1'000'000;

// Walks the text with blanks skipped wherever they stand. `end` is past the last character
// taken, so that blanks after the number stay with the rest of the text.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The next character that is not a blank, 0 at the end of the text.
  char peek() {
    while (next_ < text_.size() && text_[next_] == ' ') ++next_;
    return next_ < text_.size() ? text_[next_] : '\0';
  }
  void take() {
    peek();
    ++next_;
    end_ = next_;
  }
  std::size_t end() const { return end_; }

 private:
  std::string_view text_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A type mark right after the number; `whole` is a number without "." or exponent.
void take_type_mark(Cursor& in, bool whole, NumberReading& r) {
  const char mark = in.peek();
  bool fits = false;
  switch (mark) {
    case '#':
    case '!':
      fits = true;
      break;
    case '%':
      fits = whole && r.value >= -32768.0 && r.value <= 32767.0;
      break;
    case '&':
      fits = whole && r.value >= -2147483648.0 && r.value <= 2147483647.0;
      break;
    default:
      return;
  }
  in.take();
  if (!fits) r.failure = NumberReading::Failure::kTypeMismatch;
}

// "&H" hexadecimal, "&O" or "&" octal. A value that fits in 16 bits is taken as signed, one
// that fits in 32 bits likewise as a 32-bit number; anything longer is an overflow.
NumberReading read_radix(Cursor& in) {
  NumberReading r;
  in.take();  // '&'
  int base = 8;
  if (const char c = in.peek(); c == 'H' || c == 'h') {
    base = 16;
    in.take();
  } else if (c == 'O' || c == 'o') {
    in.take();
  }
  bool negative = false;
  if (const char c = in.peek(); c == '+' || c == '-') {
    negative = c == '-';
    in.take();
  }
  std::uint64_t magnitude = 0;
  bool too_long = false;
  for (;;) {
    const int d = hex_value(in.peek());
    if (d < 0 || d >= base) break;
    in.take();
    r.has_digits = true;
    magnitude = magnitude * base + d;
    if (magnitude > 0xFFFFFFFFu) {
      too_long = true;
      magnitude = 0xFFFFFFFFu;  // keeps the product from wrapping; the value is not used
    }
  }
  if (too_long) {
    r.end = in.end();
    r.failure = NumberReading::Failure::kOverflow;
    return r;
  }
  std::int64_t value = static_cast<std::int64_t>(magnitude);
  if (magnitude <= 0xFFFFu) {
    if (magnitude >= 0x8000u) value -= 0x10000;
  } else if (magnitude >= 0x80000000u) {
    value -= 0x100000000;
  }
  r.value = static_cast<double>(negative ? -value : value);
  if (r.has_digits) take_type_mark(in, true, r);
  r.end = in.end();
  return r;
}

}  // namespace

NumberReading read_number(std::string_view text) {
  Cursor in(text);
  if (in.peek() == '&') return read_radix(in);

  NumberReading r;
  bool negative = false;
  if (const char c = in.peek(); c == '+' || c == '-') {
    negative = c == '-';
    in.take();
  }

  // The significant digits without leading zeros, and the decimal exponent of the last one
  // kept: value = digits × 10^scale. Digits past the 18th count as zeros.
  std::string digits;
  long scale = 0;
  bool point = false;
  bool mantissa = false;  // a digit or the point: only then can an exponent follow
  for (;;) {
    const char c = in.peek();
    if (is_digit(c)) {
      r.has_digits = true;
      if (digits.empty() && c == '0') {
        if (point) --scale;
      } else if (digits.size() < kSignificantDigits) {
        digits.push_back(c);
        if (point) --scale;
      } else if (!point) {
        if (scale < kExponentLimit) ++scale;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    mantissa = true;
    in.take();
    // The scale only runs down through leading zeros after the point; keep it bounded.
    if (scale < -kExponentLimit) scale = -kExponentLimit;
  }

  bool exponent_mark = false;
  long exponent = 0;
  if (const char c = in.peek(); mantissa && (c == 'E' || c == 'e' || c == 'D' || c == 'd')) {
    exponent_mark = true;
    in.take();
    bool exponent_negative = false;
    if (const char s = in.peek(); s == '+' || s == '-') {
      exponent_negative = s == '-';
      in.take();
    }
    while (is_digit(in.peek())) {
      if (exponent < kExponentLimit) exponent = exponent * 10 + (in.peek() - '0');
      in.take();
    }
    if (exponent_negative) exponent = -exponent;
  }

  if (!digits.empty()) {
    // Let strtod do the decimal rounding, which it does correctly.
    const std::string number = digits + "e" + std::to_string(scale + exponent);
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value)) {
      r.end = in.end();
      r.failure = NumberReading::Failure::kOverflow;
      return r;
    }
    r.value = negative ? -value : value;
  }
  if (r.has_digits) take_type_mark(in, !point && !exponent_mark, r);
  r.end = in.end();
  return r;
}

}  // namespace harkopix
