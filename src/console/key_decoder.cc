/*
 * Decodes buffered terminal input one key at a time. next() loops over decode(), which tries the
 * known key strings first, then escape sequences and control bytes, then UTF-8 characters. A step
 * that decides something consumes its bytes, while kWait leaves the buffer as it was until feed()
 * adds to it or expire() forces a decision. Cursor reports met on the way are set aside in report_
 * for take_cursor_report() and produce no key.
 */
#include "console/key_decoder.h"

#include "console/cp437.h"
#include "console/terminal_caps.h"

namespace harkopix {
namespace {

constexpr char kEsc = 0x1B;

// "row;column" of a cursor position report, both positive.
std::optional<KeyDecoder::CursorReport> parse_report(std::string_view params) {
  KeyDecoder::CursorReport r;
  int* field = &r.row;
  bool digits = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      // Tested before the multiplication, so a field reaches 1000009 at most and a long run of
      // digits cannot overflow the int.
      if (*field > 100000) return std::nullopt;
      *field = *field * 10 + (c - '0');
      digits = true;
    } else if (c == ';' && field == &r.row && digits) {
      field = &r.column;
      digits = false;
    } else {
      return std::nullopt;
    }
  }
  if (field != &r.column || !digits || r.row < 1 || r.column < 1) return std::nullopt;
  return r;
}

}  // namespace

KeyDecoder::KeyDecoder(std::vector<std::pair<std::string, Key::Kind>> keys)
    : keys_(std::move(keys)) {
  for (const auto& k : common_key_strings()) keys_.push_back(k);
  std::erase_if(keys_, [](const auto& k) { return k.first.empty(); });
}

void KeyDecoder::feed(std::string_view bytes) {
  buffer_.append(bytes);
  // New bytes may complete the held sequence, so an earlier expiry no longer applies.
  expired_ = false;
}

void KeyDecoder::clear() {
  buffer_.clear();
  expired_ = false;
  after_cr_ = false;
}

std::optional<KeyDecoder::CursorReport> KeyDecoder::take_cursor_report() {
  auto r = report_;
  report_.reset();
  return r;
}

std::optional<Key> KeyDecoder::next() {
  for (;;) {
    if (buffer_.empty()) {
      expired_ = false;
      return std::nullopt;
    }
    Key key;
    const bool was_after_cr = after_cr_;
    after_cr_ = false;
    switch (decode(&key)) {
      case Step::kWait:
        // Nothing was consumed, so a CR decoded before the held bytes still counts as the previous
        // key.
        after_cr_ = was_after_cr;
        return std::nullopt;
      case Step::kSkip:
        continue;
      case Step::kKey:
        break;
    }
    // The flag outlives an empty buffer, so a CR LF pair split between two feeds still gives one
    // Enter.
    if (key.kind == Key::Kind::kEnter && key.ch == '\n' && was_after_cr) continue;
    after_cr_ = key.kind == Key::Kind::kEnter && key.ch == '\r';
    // Up to here ch also told CR from LF; the caller gets it nonzero for kChar alone.
    key.ch = key.kind == Key::Kind::kChar ? key.ch : 0;
    return key;
  }
}

KeyDecoder::Step KeyDecoder::decode(Key* key) {
  // The longest key string that the input starts with, unless a longer one may still come.
  std::size_t best = 0;
  Key::Kind kind = Key::Kind::kOther;
  bool longer_possible = false;
  for (const auto& [s, k] : keys_) {
    if (buffer_.starts_with(s)) {
      if (s.size() > best) {
        best = s.size();
        kind = k;
      }
    } else if (s.size() > buffer_.size() && s.starts_with(buffer_)) {
      longer_possible = true;
    }
  }
  // A complete match waits too while a longer string could still follow; after expire() the
  // longest match at hand wins. If ESC [ A is known and just ESC [ is held, expiry finds no match
  // and decode_escape() settles the two bytes.
  if (longer_possible && !expired_) return Step::kWait;
  if (best > 0) {
    consume(best);
    *key = Key{kind};
    return Step::kKey;
  }

  const auto b = static_cast<std::uint8_t>(buffer_[0]);
  if (b == kEsc) return decode_escape(key);
  if (b < 0x20) {
    consume(1);
    switch (b) {
      case 0x03:
        *key = Key{Key::Kind::kBreak};
        break;
      case '\r':
      case '\n':
        *key = Key{Key::Kind::kEnter, b};
        break;  // ch tells CR from LF for now
      case '\t':
        *key = Key{Key::Kind::kTab};
        break;
      default:
        *key = Key{Key::Kind::kOther};
        break;
    }
    return Step::kKey;
  }
  const Cp437FromUtf8 c = cp437_from_utf8(buffer_);
  switch (c.result) {
    case Cp437FromUtf8::Result::kByte:
      consume(c.length);
      *key = Key{Key::Kind::kChar, c.byte};
      return Step::kKey;
    case Cp437FromUtf8::Result::kIncomplete:
      if (!expired_) return Step::kWait;
      // The rest of the character did not come in time: its bytes go together and give one kOther.
      consume(buffer_.size());
      break;
    default:
      consume(c.length);
      break;
  }
  *key = Key{Key::Kind::kOther};
  return Step::kKey;
}

KeyDecoder::Step KeyDecoder::decode_escape(Key* key) {
  if (buffer_.size() == 1) {
    if (!expired_) return Step::kWait;
    consume(1);
    *key = Key{Key::Kind::kEscape};
    return Step::kKey;
  }
  const char intro = buffer_[1];
  if (intro == '[') {
    // A control sequence: parameter bytes, intermediate bytes, one final byte.
    std::size_t i = 2;
    while (i < buffer_.size() && buffer_[i] >= 0x30 && buffer_[i] <= 0x3F) ++i;
    const std::size_t params_end = i;
    while (i < buffer_.size() && buffer_[i] >= 0x20 && buffer_[i] <= 0x2F) ++i;
    if (i == buffer_.size()) {
      if (!expired_) return Step::kWait;
      consume(buffer_.size());
      *key = Key{Key::Kind::kOther};
      return Step::kKey;
    }
    const char final_byte = buffer_[i];
    if (final_byte < 0x40 || final_byte > 0x7E) {
      consume(i);  // broken off; what follows is decoded on its own
    } else {
      // A report has no intermediate bytes: ESC [ 12 ; 40 R stores row 12, column 40. Parameters
      // that do not parse fall through and the sequence becomes one kOther.
      if (final_byte == 'R' && params_end == i) {
        if (auto r = parse_report(std::string_view(buffer_).substr(2, params_end - 2))) {
          report_ = r;
          consume(i + 1);
          return Step::kSkip;
        }
      }
      consume(i + 1);
    }
    *key = Key{Key::Kind::kOther};
    return Step::kKey;
  }
  if (intro == 'O') {
    // One byte must follow ESC O; taking all three together keeps an unknown sequence from turning
    // into Esc and two typed letters.
    if (buffer_.size() < 3) {
      if (!expired_) return Step::kWait;
      consume(buffer_.size());
    } else {
      consume(3);
    }
    *key = Key{Key::Kind::kOther};
    return Step::kKey;
  }
  // Esc followed by anything else is the Esc key; the next byte is a key of its own.
  consume(1);
  *key = Key{Key::Kind::kEscape};
  return Step::kKey;
}

}  // namespace harkopix
