/*
 * Copies the variable's value, keeping an unset one apart from an empty one.
 */
#include "base/environment.h"

#include <cstdlib>

namespace harkopix {

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace harkopix
