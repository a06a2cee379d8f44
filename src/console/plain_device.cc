#include "console/plain_device.h"

#include <unistd.h>

#include <cerrno>

#include "base/stop_request.h"
#include "base/write_all.h"

namespace harkopix {

PlainDevice::PlainDevice(int in_fd, int out_fd, GlyphSet glyphs)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      input_echoed_(isatty(in_fd) == 1),
      glyphs_(glyphs),
      signals_(/*terminal=*/false) {}

void PlainDevice::typed_line(std::string_view line, bool entered) {
  if (!input_echoed_) {
    ConsoleDevice::typed_line(line, entered);
    return;
  }
  if (!entered) return;
  // The terminal's echo of Enter ended the line on the screen: what the open line still held
  // (the blanks after the prompt) is dropped.
  line_.clear();
  line_open_ = false;
}

void PlainDevice::text(std::string_view bytes) {
  line_ += glyphs_.text(bytes);
  if (!bytes.empty()) line_open_ = true;
}

void PlainDevice::line_end() { flush_line(/*end=*/true); }

void PlainDevice::cleared() {
  if (line_open_) flush_line(/*end=*/true);
}

void PlainDevice::show(const Screen&) { flush_line(/*end=*/false); }

void PlainDevice::flush_line(bool end) {
  // A terminal echoes the answer right after what is shown: the blank after "?" goes out too.
  const std::size_t keep =
      !end && input_echoed_ ? line_.size() : line_.find_last_not_of(' ') + 1;  // 0: blank
  std::string out = line_.substr(0, keep);
  line_.erase(0, keep);
  if (end) {
    line_.clear();
    line_open_ = false;
    out += '\n';
  }
  if (out.empty()) return;
  // Output that nobody reads (a closed pipe) is no reason to stop the dialogue.
  [[maybe_unused]] Status s = write_all(out_fd_, out, "writing standard output");
}

void PlainDevice::queue_line(std::string_view line) {
  while (!line.empty()) {
    const auto b = static_cast<std::uint8_t>(line[0]);
    if (b == '\t') {
      keys_.push_back(Key{Key::Kind::kTab});
      line.remove_prefix(1);
      continue;
    }
    if (b < 0x80) {
      keys_.push_back(Key{Key::Kind::kChar, b});
      line.remove_prefix(1);
      continue;
    }
    const Cp437FromUtf8 c = cp437_from_utf8(line);
    switch (c.result) {
      case Cp437FromUtf8::Result::kByte:
        keys_.push_back(Key{Key::Kind::kChar, c.byte});
        line.remove_prefix(c.length);
        break;
      case Cp437FromUtf8::Result::kNotInCodePage:
        keys_.push_back(Key{Key::Kind::kOther});
        line.remove_prefix(c.length);
        break;
      default:
        // Not UTF-8: the byte is taken as it stands, as the PC's own character set.
        keys_.push_back(Key{Key::Kind::kChar, b});
        line.remove_prefix(1);
        break;
    }
  }
  keys_.push_back(Key{Key::Kind::kEnter});
}

bool PlainDevice::read_line() {
  for (;;) {
    const std::size_t nl = input_.find('\n');
    if (nl != std::string::npos) {
      std::string_view line(input_.data(), nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      queue_line(line);
      input_.erase(0, nl + 1);
      return true;
    }
    if (input_ended_) {
      if (input_.empty()) return false;
      queue_line(input_);
      input_.clear();
      return true;
    }
    switch (signals_.wait_readable(in_fd_, -1)) {
      case ConsoleSignals::Wait::kSignal:
        return true;  // the caller looks at the flags
      case ConsoleSignals::Wait::kError:
        input_ended_ = true;
        continue;
      default:
        break;
    }
    char buf[4096];
    const ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      input_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_ended_ = true;
    }
  }
}

Key PlainDevice::read_key() {
  for (;;) {
    if (termination_requested()) return Key{Key::Kind::kTerminate};
    if (signals_.take_interrupt()) return Key{Key::Kind::kBreak};
    if (!keys_.empty()) {
      const Key k = keys_.front();
      keys_.pop_front();
      return k;
    }
    if (!read_line()) return Key{Key::Kind::kEndOfInput};
  }
}

}  // namespace harkopix
