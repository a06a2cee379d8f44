// A duration as the messages write it: "11 s", "0.5 s", "100 s" (printf's %g of the seconds).
// Pure; thread-safe.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace harkopix {

inline std::string seconds_text(std::chrono::duration<double> t) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", t.count());
  return text;
}

}  // namespace harkopix
