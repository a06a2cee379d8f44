// The kind of a file that is not a regular one, in words for a message: "a FIFO", "a socket".
// A pure function; thread-safe.
#pragma once

#include <sys/stat.h>

namespace harkopix {

// What the file type bits of `mode` (st_mode) name: "a directory", "a FIFO", "a character
// device", "a block device", "a socket", "a symbolic link", "a regular file", else "a special
// file".
inline const char* file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

}  // namespace harkopix
