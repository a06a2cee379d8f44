// Reading a small file whole, as configuration files are read: only a regular file is read,
// and never more than a given number of bytes. A FIFO, a device, a socket or a directory is
// refused by its kind without reading from it (a FIFO would block the open for ever, /dev/zero
// would never end), also when the name is replaced by one between the look and the open.
// Plain functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace harkopix {

// The whole of the regular file `path`, at most `max_bytes` of it, into *text. On failure
// *text is left untouched and the Status has the path as its context:
//   kNotFound       no such file (or a directory on the way is missing);
//   kInvalid        "a FIFO, not a regular file" and the like, or "larger than N bytes";
//   errno's code    "cannot be opened: ..." or "cannot be read: ..." (posix_error's code).
Status read_regular_file(const std::string& path, std::size_t max_bytes, std::string* text);

}  // namespace harkopix
