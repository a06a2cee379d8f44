#include "base/posix_error.h"

#include <cstring>

namespace harkopix {

Status posix_error(std::string context, int err) {
  // strerror's "File too large" tells neither which limit stopped the write nor what to do;
  // mostly it is the process's file size limit (SIGXFSZ is ignored, so the write fails).
  if (err == EFBIG) {
    return Status::no_space(std::move(context),
                            "file too large: raise ulimit -f or save elsewhere");
  }
  Status::Code code = Status::Code::kIoError;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      code = Status::Code::kNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      code = Status::Code::kPermission;
      break;
    case ENOSPC:
    case EDQUOT:
      code = Status::Code::kNoSpace;
      break;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENXIO:
    case ENODEV:
      code = Status::Code::kUnavailable;
      break;
    case ETIMEDOUT:
      code = Status::Code::kTimeout;
      break;
    case ENAMETOOLONG:
    case EINVAL:
      code = Status::Code::kInvalid;
      break;
    case EPIPE:
    case ECONNRESET:
      code = Status::Code::kAborted;
      break;
    default:
      break;
  }
  return Status::with_code(code, std::move(context), std::strerror(err));
}

}  // namespace harkopix
