// The number reader on any text, and on texts written from the input's bytes read as numbers.
// Blanks change nothing but where the number ends; a sign in front negates; a double written
// with 17 significant digits, in any exponent form, reads back exactly; "&H" and "&O" whole
// numbers read back as the signed 16- or 32-bit values they stand for.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/line_input/number_reader.h"
#include "fuzz_check.h"

namespace harkopix {
namespace {

using Failure = NumberReading::Failure;

bool same(const NumberReading& a, const NumberReading& b) {
  return a.failure == b.failure && a.has_digits == b.has_digits &&
         std::signbit(a.value) == std::signbit(b.value) && a.value == b.value;
}

void check_reading(std::string_view text, const NumberReading& r) {
  FUZZ_CHECK(r.end <= text.size());
  FUZZ_CHECK(r.end == 0 || text[r.end - 1] != ' ');  // blanks after it stay with the rest
  FUZZ_CHECK(std::isfinite(r.value));
  if (!r.has_digits) FUZZ_CHECK(r.value == 0 && r.failure == Failure::kNone);
  if (r.failure == Failure::kOverflow) FUZZ_CHECK(r.value == 0);
}

void check_blanks_do_not_count(std::string_view text, const NumberReading& r) {
  std::string packed;
  std::size_t taken = 0;  // of the text's non-blank characters, how many the number took
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    packed += text[i];
    if (i < r.end) ++taken;
  }
  const NumberReading p = read_number(packed);
  FUZZ_CHECK(same(p, r));
  FUZZ_CHECK(p.end == taken);
}

void check_sign(std::string_view text, const NumberReading& r) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == text.npos || !((text[first] >= '0' && text[first] <= '9') || text[first] == '.'))
    return;
  const NumberReading n = read_number("-" + std::string(text));
  FUZZ_CHECK(n.has_digits == r.has_digits);
  FUZZ_CHECK((n.failure == Failure::kOverflow) == (r.failure == Failure::kOverflow));
  if (n.failure == Failure::kNone && r.failure == Failure::kNone) FUZZ_CHECK(n.value == -r.value);
}

void check_double_round_trip(std::string_view bytes) {
  const double d = fuzz::value_from<double>(bytes);
  if (!std::isfinite(d)) return;
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", d);
  std::string written = text;
  // The exponent mark as BASIC also writes it: E, or D for double precision, either case.
  const char marks[] = {'e', 'E', 'd', 'D'};
  const char mark = marks[bytes.size() > 8 ? static_cast<unsigned char>(bytes[8]) % 4 : 0];
  if (const std::size_t e = written.find('e'); e != written.npos) written[e] = mark;
  const NumberReading r = read_number(written);
  FUZZ_CHECK(r.failure == Failure::kNone);
  FUZZ_CHECK(r.end == written.size());
  FUZZ_CHECK(r.value == d);
}

void check_radix_round_trip(std::string_view bytes) {
  const auto v = fuzz::value_from<std::uint32_t>(bytes);
  const double expected = v <= 0xFFFF ? static_cast<std::int16_t>(v) : static_cast<std::int32_t>(v);
  char text[32];
  const char* forms[] = {"&H%" PRIX32, "&h%" PRIx32, "&O%" PRIo32, "&%" PRIo32};
  const int form = bytes.size() > 4 ? static_cast<unsigned char>(bytes[4]) % 4 : 0;
  std::snprintf(text, sizeof text, forms[form], v);
  const NumberReading r = read_number(text);
  FUZZ_CHECK(r.failure == Failure::kNone && r.has_digits);
  FUZZ_CHECK(r.value == expected);
}

}  // namespace
}  // namespace harkopix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harkopix;
  const std::string_view text = fuzz::as_text(data, size);
  const NumberReading r = read_number(text);
  check_reading(text, r);
  check_blanks_do_not_count(text, r);
  check_sign(text, r);
  check_double_round_trip(text);
  check_radix_round_trip(text);
  return 0;
}
