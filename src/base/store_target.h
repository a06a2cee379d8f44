// What stands at the name a file is to be stored under, and where the file goes. A symbolic
// link is followed to the name at its end, also when nothing is there yet (a shell's `>`
// creates the file a dangling link names), so that a file stored over it replaces the file it
// names and the link stays. A FIFO or a character device is a stream to write into, never a
// file to replace; anything else that is not a regular file (a socket, a block device, a
// directory) takes no file at all. Plain functions; thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"

namespace harkopix {

struct StoreTarget {
  enum class Kind {
    kFree,     // nothing there: a file is created
    kRegular,  // a regular file, replaced as a whole
    kStream,   // a FIFO or a character device: written into, never replaced
    kOther,    // a socket, a block device, a directory: no place for a file
  };
  Kind kind = Kind::kFree;
  // The name at the end of the symbolic links; the name itself when it is none.
  std::filesystem::path path;
  bool through_link = false;  // `path` was reached through a symbolic link
  mode_t mode = 0;            // st_mode of what is at `path`; 0 for kFree
};

// Looks at `name` and follows its links (40 at most, as the kernel does). Fails with errno's
// code and `name` in the context when it cannot be looked at: a directory on the way that is
// not searchable or not a directory, a loop of links.
Status find_store_target(const std::filesystem::path& name, StoreTarget* out);

// What a target that is not a regular file is, for a message: "a FIFO", or "a symbolic link
// to a FIFO" when it was reached through one.
std::string target_kind(const StoreTarget& target);

// How long open_stream_target waits for a program to open a FIFO for reading.
inline constexpr std::chrono::milliseconds kFifoReaderWait{60'000};

// Opens the kStream target for writing, into *fd, non-blocking (write_all's waits for room
// then see a request to stop). A FIFO that no program reads yet is waited for, as a shell's
// `>` waits, but for `wait` at most (then kTimeout, saying so) and never past a request to
// stop; a terminal is refused (kInvalid: the bytes are binary), and so is a name that has
// become something else since it was looked at. The caller closes *fd.
Status open_stream_target(const StoreTarget& target, int* fd,
                          std::chrono::milliseconds wait = kFifoReaderWait);

}  // namespace harkopix
