// SIGPIPE (a write to a pipe or socket that nobody reads) and SIGXFSZ (a write past the file
// size limit, `ulimit -f`) end a process by default. The programs ignore both, so that such a
// write fails with EPIPE or EFBIG and is handled like any failed write: a closed standard
// output only loses output, a capture over the limit fails as "file too large".
#pragma once

namespace harkopix {

// Process-wide: called once by each program's main() before anything is written.
void ignore_write_signals();

}  // namespace harkopix
