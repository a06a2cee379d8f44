// What the fuzz targets share: FUZZ_CHECK(condition) states a property that must hold for
// every input. When it does not, the property and its place are printed and the process
// aborts, which libFuzzer reports as a crash and saves the input for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace harkopix::fuzz {

[[noreturn]] inline void property_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
  std::abort();
}

inline void check(bool holds, const char* condition, const char* file, int line) {
  if (!holds) property_failed(condition, file, line);
}

// The fuzzer's bytes as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A value of type T from the first bytes of the input (zero bytes where there are too few).
template <typename T>
T value_from(std::string_view bytes) {
  unsigned char raw[sizeof(T)] = {};
  if (!bytes.empty())
    std::memcpy(raw, bytes.data(), bytes.size() < sizeof(T) ? bytes.size() : sizeof(T));
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

}  // namespace harkopix::fuzz

#define FUZZ_CHECK(condition) ::harkopix::fuzz::check((condition), #condition, __FILE__, __LINE__)
