// What the commands write to the standard streams: whole lines through write_all(), and an
// error as one line "harkopix: what failed: why; what to do" with any control byte shown as
// '?', so that neither a file name nor an instrument's reply can move the cursor. A write
// that fails (a closed pipe) is only lost output. Plain functions.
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

}  // namespace harkopix::cli
