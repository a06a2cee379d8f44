// The environment as the program reads it: a lookup of variables by name, so that code which
// depends on the environment (the interface choice, the drive mapping) can be given another one
// in tests. Plain functions; process_env reads the process environment and is not
// thread-safe against setenv.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace harkopix {

// The value of the variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

}  // namespace harkopix
