/*
 * Turns an errno value into a Status through two separate switches, one for the code and one for
 * the words. posix_error joins the code to strerror's text, posix_peer_error joins it to
 * posix_words. The switches group values differently: ENXIO and ENODEV share ENOENT's words, yet
 * their code is kUnavailable where ENOENT's is kNotFound.
 */
#include "base/posix_error.h"

#include <cstring>

#include "base/ascii_case.h"

namespace harkopix {

Status::Code posix_code(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Status::Code::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return Status::Code::kPermission;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Status::Code::kNoSpace;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENXIO:
    case ENODEV:
    case EBUSY:
      return Status::Code::kUnavailable;
    case ETIMEDOUT:
      return Status::Code::kTimeout;
    case ENAMETOOLONG:
    case EINVAL:
      return Status::Code::kInvalid;
    // A connection lost after it was made counts as aborted; one refused at the start is
    // kUnavailable above.
    case EPIPE:
    case ECONNRESET:
      return Status::Code::kAborted;
    default:
      return Status::Code::kIoError;
  }
}

std::string posix_words(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "no answer (connection timed out)";
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "host unreachable";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EBUSY:
      return "device busy";
    default: {
      std::string text = std::strerror(err);
      if (!text.empty()) text[0] = ascii_lower(text[0]);
      return text;
    }
  }
}

Status posix_error(std::string context, int err) {
  // strerror's "File too large" tells neither which limit stopped the write nor what to do;
  // mostly it is the process's file size limit (SIGXFSZ is ignored, so the write fails).
  const std::string detail =
      err == EFBIG ? "file too large: raise ulimit -f or save elsewhere" : std::strerror(err);
  // EFBIG and ENOSPC share kNoSpace, so only the detail tells a size limit from a full disk.
  return Status::with_code(posix_code(err), std::move(context), detail);
}

// With context "x" and EBUSY the message reads "x: device busy" and the code is kUnavailable.
Status posix_peer_error(std::string context, int err) {
  return Status::with_code(posix_code(err), std::move(context), posix_words(err));
}

}  // namespace harkopix
