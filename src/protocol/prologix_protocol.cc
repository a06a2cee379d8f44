/*
 * Encodes data for the adapter and, in the other direction, rebuilds lines from single bytes,
 * carrying the escape state and the partial text from one call to the next.
 */
#include "protocol/prologix_protocol.h"

namespace harkopix::prologix {

std::string escape_data(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size() + data.size() / 8 + 1);
  for (std::uint8_t b : data) {
    if (needs_escape(b)) out.push_back(static_cast<char>(kEscape));
    out.push_back(static_cast<char>(b));
  }
  out.push_back(static_cast<char>(kLf));
  return out;
}

bool LineSplitter::add(std::uint8_t byte, Line* line) {
  if (escaped_) {
    escaped_ = false;
    text_.push_back(static_cast<char>(byte));
    return false;
  }
  if (byte == kEscape) {
    escaped_ = true;
    return false;
  }
  if (byte == kCr || byte == kLf) {
    // "++ver" gives raw_plus_ 2 and the text "ver"; with the first '+' escaped, raw_plus_ stays 0
    // and the line is data.
    const bool command = raw_plus_ >= 2;
    std::string text = command ? text_.substr(2) : std::move(text_);
    text_.clear();
    raw_plus_ = 0;
    // The LF after a CR ends here; a bare "++" still counts as a command.
    if (text.empty() && !command) return false;
    line->command = command;
    line->text = std::move(text);
    return true;
  }
  // Only while the line holds nothing but unescaped '+' bytes does another one count.
  if (byte == kPlus && raw_plus_ == text_.size()) ++raw_plus_;
  text_.push_back(static_cast<char>(byte));
  return false;
}

}  // namespace harkopix::prologix
