// The one place where errno becomes a Status, with one map from errno values to codes (ENOENT
// is kNotFound, EACCES kPermission, ENOSPC kNoSpace, ECONNREFUSED kUnavailable, ...). Two kinds
// of detail: strerror's text for files and the system (posix_error), and the few words a user
// reads after the name of a device or a network peer, "connection refused" (posix_words).
// Pure functions; thread-safe.
#pragma once

#include <cerrno>
#include <string>

#include "base/status.h"

namespace harkopix {

// The code for `err`; kIoError for a value the map does not name.
Status::Code posix_code(int err);

// For a device or a connection: "no such device", "permission denied", "device busy",
// "connection refused", "host unreachable", "no answer (connection timed out)"; any other
// value is strerror's text starting in lower case ("too many open files").
std::string posix_words(int err);

// The detail is strerror's text, but for EFBIG (kNoSpace), which names the size limit and
// what to do about it.
Status posix_error(std::string context, int err = errno);

// A device or a peer that could not be opened or reached: posix_code with posix_words.
Status posix_peer_error(std::string context, int err = errno);

}  // namespace harkopix
