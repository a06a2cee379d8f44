#include "cli/command_output.h"

#include <string>

#include "base/write_all.h"

namespace harkopix::cli {

void write_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(fd, line, "writing a line");
}

void write_error(int fd, const Status& error) {
  std::string text = "harkopix: " + error.message();
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  write_line(fd, text);
}

}  // namespace harkopix::cli
