/*
 * Buffers the bytes of a reply and hands them out as message data or as text lines, while working
 * out whether a trailing EOT byte is the end mark or data. The caller fills the span from room(),
 * reports the count to received(), then takes bytes out. A last byte equal to the mark is held
 * back until more bytes arrive or the caller settles it with take_held(), drop_mark() or
 * ended_with_eot().
 */
#include "gpib/prologix_reply.h"

#include <algorithm>
#include <cstring>

namespace harkopix::gpib {
namespace {

bool is_text(std::uint8_t b) {
  return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\r' || b == '\n';
}

}  // namespace

// At least max_line + 1 bytes, so a line of full length fits together with its '\n'.
PrologixReply::PrologixReply(std::uint8_t eot_byte, std::size_t capacity, std::size_t max_line)
    : eot_(eot_byte), max_line_(max_line), buffer_(std::max(capacity, max_line + 1)) {}

std::span<std::uint8_t> PrologixReply::room() {
  if (begin_ == end_) begin_ = end_ = 0;
  // Unread bytes move to the front only once the tail is used up; the ranges may overlap, hence
  // memmove.
  if (end_ == buffer_.size() && begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return std::span(buffer_).subspan(end_);
}

void PrologixReply::received(std::size_t count) { end_ += std::min(count, buffer_.size() - end_); }

std::size_t PrologixReply::take_data(std::span<std::uint8_t> out) {
  return take(out.data(), out.size());
}

void PrologixReply::skip_data() { take(nullptr, pending()); }

std::size_t PrologixReply::take(std::uint8_t* out, std::size_t max) {
  std::size_t avail = pending();
  // With "AB" and the mark pending, 2 bytes are given; if more arrive, the mark is no longer last
  // and goes out as data.
  if (avail > 0 && buffer_[end_ - 1] == eot_) --avail;
  const std::size_t n = std::min(avail, max);
  if (n > 0) {
    const std::uint8_t* first = buffer_.data() + begin_;
    if (out) std::memcpy(out, first, n);
    // Once false, it stays false until begin_message().
    if (text_) text_ = std::all_of(first, first + n, is_text);
  }
  begin_ += n;
  message_bytes_ += n;
  return n;
}

bool PrologixReply::ended_with_eot() {
  const bool ended = only_eot_left();
  clear();
  return ended;
}

std::size_t PrologixReply::take_held(std::span<std::uint8_t> out) {
  if (!only_eot_left() || out.empty()) return 0;
  out[0] = buffer_[begin_];
  if (text_) text_ = is_text(eot_);
  // Counted as data here, unlike in drop_mark().
  ++begin_;
  ++message_bytes_;
  return 1;
}

bool PrologixReply::drop_mark() {
  if (pending() == 0 || buffer_[begin_] != eot_) return false;
  ++begin_;
  return true;
}

void PrologixReply::begin_message() {
  message_bytes_ = 0;
  text_ = true;
}

bool PrologixReply::at_expected_end(std::uint64_t expected) const {
  return only_eot_left() && message_bytes_ == expected;
}

// A mark that is itself a text byte, such as '\n', could be part of the text and proves nothing.
bool PrologixReply::at_end_of_text() const { return only_eot_left() && text_ && !is_text(eot_); }

bool PrologixReply::take_line(std::string* line) {
  const std::uint8_t* first = buffer_.data() + begin_;
  const std::size_t scan = std::min(pending(), max_line_);
  const void* lf = std::memchr(first, '\n', scan);
  std::size_t length = 0, used = 0;
  if (lf) {
    length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - first);
    used = length + 1;
  } else if (scan == max_line_) {
    length = used = max_line_;
  } else {
    return false;
  }
  line->assign(reinterpret_cast<const char*>(first), length);
  if (lf && !line->empty() && line->back() == '\r') line->pop_back();
  begin_ += used;
  return true;
}

}  // namespace harkopix::gpib
