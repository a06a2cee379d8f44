#include "sim/sim_scope.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/ascii_case.h"

namespace harkopix::sim {
namespace {

std::string upper_trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out(s.substr(b, e - b));
  return ascii_upper(std::move(out));
}

bool is_bitmap_header(std::string_view h) { return h == "BITMAP" || h == "BITM"; }

}  // namespace

SimScope::SimScope(SimOptions options) : options_(std::move(options)) {}

bool SimScope::listens_at(int pad) const {
  if (options_.fault == Fault::kNoReply) return false;
  return !options_.pad || *options_.pad == pad;
}

void SimScope::device_clear() {
  text_reply_.clear();
  text_pos_ = 0;
  queued_reply_.clear();
  hardcopy_.reset();
}

void SimScope::receive(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.remove_suffix(1);
  std::size_t start = 0;
  while (start <= message.size()) {
    std::size_t semi = message.find(';', start);
    if (semi == std::string_view::npos) semi = message.size();
    const std::string part = upper_trimmed(message.substr(start, semi - start));
    if (!part.empty()) {
      const std::size_t space = part.find_first_of(" \t");
      const std::string header = part.substr(0, space);
      const std::string args = space == std::string::npos ? "" : upper_trimmed(part.substr(space));
      command(header, args);
    }
    start = semi + 1;
  }
}

void SimScope::command(std::string_view header, std::string_view arguments) {
  if (header == "ID?") {
    std::string reply = options_.id_reply;
    if (options_.fault == Fault::kNoTek) reply = "ID SIM/11801B,V1.1";
    start_reply(reply);
  } else if (header == "COPY" && arguments == "START") {
    start_hardcopy(settings_);
  } else if (is_bitmap_header(header)) {
    std::size_t start = 0;
    while (start <= arguments.size()) {
      std::size_t comma = arguments.find(',', start);
      if (comma == std::string_view::npos) comma = arguments.size();
      const std::string arg = upper_trimmed(arguments.substr(start, comma - start));
      if (arg == "DIR:HOR")
        settings_.orientation = Orientation::kHorizontal;
      else if (arg == "DIR:VERT")
        settings_.orientation = Orientation::kVertical;
      else if (arg == "FORM:HIRES")
        settings_.form = BitmapForm::kHires;
      else if (arg == "FORM:SCREEN")
        settings_.form = BitmapForm::kScreen;
      start = comma + 1;
    }
  } else if (header == "BITMAP?" || header == "BITM?") {
    std::string reply = "BITMAP DATAFORMAT:TIFF,DIR:";
    reply += settings_.orientation == Orientation::kHorizontal ? "HOR" : "VERT";
    reply += ",FORM:";
    reply += settings_.form == BitmapForm::kHires ? "HIRES" : "SCREEN";
    reply += ",PORT:GPIB";
    start_reply(reply);
  }
  // Every other header (LONGFORM, COPY PRINTER, RQS, SRQMASK, ...) is taken and changes
  // nothing that a hardcopy shows.
}

void SimScope::start_reply(std::string text) {
  // A hardcopy still under way is the output queue's head: the reply follows it, as an
  // instrument's does, and a scope left talking answers a query with the rest of its hardcopy
  // until it is cleared.
  if (hardcopy_) {
    queued_reply_ = std::move(text);
    return;
  }
  text_reply_ = std::move(text);
  text_pos_ = 0;
}

void SimScope::start_panel_hardcopy(const HardcopySettings& settings) { start_hardcopy(settings); }

void SimScope::start_hardcopy(const HardcopySettings& settings) {
  text_reply_.clear();
  text_pos_ = 0;
  queued_reply_.clear();
  hardcopy_.reset();
  ++hardcopies_;
  hardcopy_fault_ =
      !options_.fault_only || *options_.fault_only == hardcopies_ ? options_.fault : Fault::kNone;
  if (hardcopy_fault_ == Fault::kSilent) return;
  hardcopy_ = make_hardcopy(settings, options_.size);
  hardcopy_sent_ = 0;
  const std::uint64_t size = hardcopy_->size();
  hardcopy_limit_ = size;
  hardcopy_ends_ = true;
  if (hardcopy_fault_ == Fault::kShort) hardcopy_limit_ = size / 2;
  if (hardcopy_fault_ == Fault::kTimeout || hardcopy_fault_ == Fault::kDrop) {
    hardcopy_limit_ = size / 2;
    hardcopy_ends_ = false;
  }
  if (hardcopy_fault_ == Fault::kEndless) {
    hardcopy_limit_ = std::numeric_limits<std::uint64_t>::max();
    hardcopy_ends_ = false;
  }
  first_due_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(options_.delay);
  next_due_ = first_due_;
}

SimScope::Output SimScope::output(Clock::time_point now) const {
  if (text_pos_ < text_reply_.size()) return Output::kReady;
  if (!hardcopy_) return Output::kIdle;
  if (hardcopy_sent_ >= hardcopy_limit_) {
    return hardcopy_fault_ == Fault::kDrop ? Output::kDropped : Output::kStalled;
  }
  return now >= next_due_ ? Output::kReady : Output::kWaiting;
}

std::uint64_t SimScope::allowed(Clock::time_point now) const {
  const std::uint64_t left = hardcopy_limit_ - hardcopy_sent_;
  if (options_.rate <= 0) return left;
  // One byte more than the rate allows for the time since the first is due. The count is
  // compared with the limit while a floating-point number, since a cast of one past 2^64 is
  // undefined (a rate of 1e25); a count that is not a number gives the rest.
  const double seconds = std::max(0.0, std::chrono::duration<double>(now - first_due_).count());
  const double due = std::floor(seconds * options_.rate) + 1;
  if (!(due < static_cast<double>(hardcopy_limit_))) return left;
  const auto may = static_cast<std::uint64_t>(due);
  return may > hardcopy_sent_ ? may - hardcopy_sent_ : 0;
}

SimScope::Available SimScope::available(Clock::time_point now) const {
  if (text_pos_ < text_reply_.size()) return {text_reply_.size() - text_pos_, true};
  if (!hardcopy_ || now < next_due_) return {};
  const std::uint64_t count = allowed(now);
  return {count, hardcopy_ends_ && hardcopy_sent_ + count >= hardcopy_limit_};
}

SimScope::Chunk SimScope::send(std::span<std::uint8_t> buffer, Clock::time_point now) {
  Chunk chunk;
  if (text_pos_ < text_reply_.size()) {
    chunk.count = std::min(buffer.size(), text_reply_.size() - text_pos_);
    std::copy_n(text_reply_.data() + text_pos_, chunk.count, buffer.data());
    text_pos_ += chunk.count;
    if (text_pos_ == text_reply_.size()) {
      chunk.end = true;
      text_reply_.clear();
      text_pos_ = 0;
    }
    return chunk;
  }
  if (!hardcopy_ || now < next_due_) return chunk;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(allowed(now), buffer.size()));
  std::size_t got = 0;
  while (got < want) {
    const std::size_t n = hardcopy_->read(buffer.subspan(got, want - got));
    if (n == 0) {
      // Past the end of the hardcopy only the endless fault sends more: zeros.
      if (hardcopy_fault_ == Fault::kEndless) {
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got),
                  buffer.begin() + static_cast<std::ptrdiff_t>(want), 0);
        got = want;
      }
      break;
    }
    got += n;
  }
  hardcopy_sent_ += got;
  if (options_.rate > 0) {
    // The next byte is due when the rate allows one more than those sent; a buffer smaller
    // than the allowance leaves bytes that are due at once.
    // Held to a year, so that the cast to the clock's nanoseconds cannot overflow either.
    constexpr double kYear = 365.0 * 24 * 3600;
    const double next = std::min(static_cast<double>(hardcopy_sent_) / options_.rate, kYear);
    next_due_ = first_due_ +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(next));
  }
  chunk.count = got;
  if (hardcopy_sent_ >= hardcopy_limit_ && hardcopy_ends_) {
    chunk.end = true;
    hardcopy_.reset();
    text_reply_ = std::move(queued_reply_);
    queued_reply_.clear();
    text_pos_ = 0;
  }
  return chunk;
}

}  // namespace harkopix::sim
