#include "console/console_device.h"

#include <unistd.h>

#include "console/plain_device.h"
#include "console/terminal_device.h"

namespace harkopix {

std::unique_ptr<ConsoleDevice> make_console_device() {
  if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {
    std::unique_ptr<TerminalDevice> terminal;
    // A terminal that the database does not know (or a dumb one) still gets plain lines.
    if (TerminalDevice::open(&terminal)) return terminal;
  }
  return std::make_unique<PlainDevice>(STDIN_FILENO, STDOUT_FILENO, GlyphSet::from_locale());
}

}  // namespace harkopix
