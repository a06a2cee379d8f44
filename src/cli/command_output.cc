#include "cli/command_output.h"

#include <unistd.h>

#include "base/standard_descriptors.h"
#include "base/write_all.h"
#include "cli/exit_codes.h"

namespace harkopix::cli {

namespace {

// The first write to standard output that failed, if any.
Status& output_failure() {
  static Status failure;
  return failure;
}

}  // namespace

std::string shown_safely(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return safe;
}

void write_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(fd, line, "writing a line");
}

void write_error(int fd, const Status& error) {
  write_line(fd, shown_safely("harkopix: " + error.message()));
}

void write_output(std::string_view text) {
  // A standard output closed at the start is /dev/null by now, which takes every write: what
  // was meant for it is lost all the same.
  Status s = standard_descriptor_was_closed(STDOUT_FILENO)
                 ? Status::io_error("writing to standard output", "it is closed")
                 : write_all(STDOUT_FILENO, text, "writing to standard output");
  if (!s.is_ok() && output_failure().is_ok()) output_failure() = s;
}

int finish_output(int code, std::string_view done) {
  if (output_failure().is_ok() || code != kExitDone) return code;
  std::string text = "harkopix: " + output_failure().message();
  if (!done.empty()) text += "; " + std::string(done);
  write_line(STDERR_FILENO, shown_safely(text));
  return kExitFailed;
}

}  // namespace harkopix::cli
