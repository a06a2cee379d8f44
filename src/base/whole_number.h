// Reading a whole number that is all of a text, as option values, addresses and ports are
// written: decimal digits, with a leading '-' for signed types (std::from_chars), and nothing
// before or after them.
// Pure functions; thread-safe.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

namespace harkopix {

// True when `text` is exactly one number that fits T; on false *out is left untouched.
template <typename T>
bool parse_whole_number(std::string_view text, T* out) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end) return false;
  *out = value;
  return true;
}

}  // namespace harkopix
