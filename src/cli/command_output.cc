#include "cli/command_output.h"

#include "base/write_all.h"

namespace harkopix::cli {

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

}  // namespace harkopix::cli
