// What the commands write to the standard streams: whole lines through write_all(), and an
// error as one line "harkopix: what failed: why; what to do" with any control byte shown as
// '?', so that neither a file name nor an instrument's reply can move the cursor. A write to
// standard error that fails is only lost output; one to standard output (a path, a listing,
// --help) is kept and told at the end, as GNU's close_stdout does, for a reader that got
// nothing must not see success. Plain functions; the standard output's record is the
// process's own, for the main thread.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace harkopix::cli {

// `text` with each control byte (0x00 to 0x1F, 0x7F) replaced by '?': safe on a terminal.
std::string shown_safely(std::string_view text);

void write_line(int fd, std::string_view text);

// "harkopix: " and the error's message, made safe, on `fd`.
void write_error(int fd, const Status& error);

// `text` on standard output; the first write that fails is kept.
void write_output(std::string_view text);

// The run's exit code once its output is written: `code` when every write to standard output
// went through (or `code` tells a failure already); else kExitFailed, after the error
// ("harkopix: writing to standard output: No space left on device") on standard error, with
// `done` after it when given ("; the hardcopy is stored in scope.tif").
int finish_output(int code, std::string_view done = {});

}  // namespace harkopix::cli
