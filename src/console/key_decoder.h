// KeyDecoder: turns the bytes that a terminal sends into Keys. Bytes go in with feed(), keys
// come out of next(). An Esc key and the start of an escape sequence look alike, so when the
// bytes end where a sequence may go on, next() gives nothing and holding() is true: the caller
// waits a short while (kEscapeWait) for more and, when none came, calls expire() so that the
// held bytes are decided as they stand. No terminal is needed; not thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/key.h"

namespace harkopix {

class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds kEscapeWait{50};

  // `keys`: the terminal's own key strings; the common xterm and VT forms are added to them.
  explicit KeyDecoder(std::vector<std::pair<std::string, Key::Kind>> keys = {});

  void feed(std::string_view bytes);
  // The next key, or nothing when no bytes are left or the ones held may still grow into a
  // sequence. Ctrl-C gives kBreak, CR or LF kEnter (the LF of a CR LF pair is dropped), a typed
  // UTF-8 character its code-page-437 byte or kOther, an unknown sequence one kOther.
  std::optional<Key> next();
  bool holding() const { return !buffer_.empty(); }
  // No more bytes came in time: the held bytes are decided by the next calls of next().
  void expire() { expired_ = true; }
  // Drops every byte held (typeahead discarded).
  void clear();

  struct CursorReport {
    int row = 0;
    int column = 0;
  };
  // The last answer to a cursor position request (ESC [ row ; column R) seen in the input; such
  // answers are taken out of the key stream. Gives it once.
  std::optional<CursorReport> take_cursor_report();

 private:
  enum class Step { kKey, kWait, kSkip };
  Step decode(Key* key);
  Step decode_escape(Key* key);
  void consume(std::size_t n) { buffer_.erase(0, n); }

  std::vector<std::pair<std::string, Key::Kind>> keys_;
  std::string buffer_;
  bool expired_ = false;
  bool after_cr_ = false;
  std::optional<CursorReport> report_;
};

}  // namespace harkopix
