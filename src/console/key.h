// Key: one keystroke as the line editor sees it, already decoded from the terminal's bytes.
#pragma once

#include <cstdint>

namespace harkopix {

struct Key {
  enum class Kind {
    kChar,  // a code-page-437 byte in `ch`
    kEnter,
    kBackspace,
    kDelete,
    kLeft,
    kRight,
    kHome,
    kEnd,
    kEscape,
    kInsert,
    kTab,
    kBreak,       // Ctrl-C, Ctrl-Break, or a SIGINT that arrived
    kEndOfInput,  // standard input ended
    kTerminate,   // SIGTERM or SIGHUP: end now, restoring the terminal
    kOther,       // a key with no meaning here: the editor beeps
  };
  Kind kind = Kind::kOther;
  std::uint8_t ch = 0;
};

}  // namespace harkopix
