// The one place where errno becomes a Status: the code follows the errno value (ENOENT is
// kNotFound, EACCES kPermission, ENOSPC kNoSpace, ...) and the detail is strerror's text.
#pragma once

#include <cerrno>
#include <string>

#include "base/status.h"

namespace harkopix {

Status posix_error(std::string context, int err = errno);

}  // namespace harkopix
