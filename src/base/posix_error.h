// The one place where errno becomes a Status: the code follows the errno value (ENOENT is
// kNotFound, EACCES kPermission, ENOSPC kNoSpace, ...) and the detail is strerror's text, but
// for EFBIG (kNoSpace too), which names the size limit and what to do about it.
#pragma once

#include <cerrno>
#include <string>

#include "base/status.h"

namespace harkopix {

Status posix_error(std::string context, int err = errno);

}  // namespace harkopix
