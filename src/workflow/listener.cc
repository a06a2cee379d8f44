#include "workflow/listener.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/seconds_text.h"
#include "base/stop_request.h"
#include "workflow/hardcopy_name.h"
#include "workflow/image/hardcopy_check.h"
#include "workflow/scope_link.h"

namespace harkopix::workflow {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = std::size_t{64} * 1024;
// How long one receive waits: the stop and the silence are looked at between two.
constexpr std::chrono::milliseconds kSlice{200};
// A line quiet this long after a hardcopy reached its extent says that it ended there.
constexpr std::chrono::milliseconds kQuietEnd{1000};
constexpr const char* kReceiving = "receiving a hardcopy";

constexpr std::array<std::uint8_t, 4> kIntel = {'I', 'I', '*', 0};
constexpr std::array<std::uint8_t, 4> kMotorola = {'M', 'M', 0, '*'};

struct Signature {
  bool found = false;
  // Where it starts; when none is found, where the tail that could begin one starts.
  std::size_t at = 0;
};

bool starts_signature(std::span<const std::uint8_t> bytes) {
  for (const auto& sig : {kIntel, kMotorola}) {
    const std::size_t n = std::min(bytes.size(), sig.size());
    if (std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), sig.begin()))
      return true;
  }
  return false;
}

Signature find_signature(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != 'I' && bytes[i] != 'M') continue;
    if (!starts_signature(bytes.subspan(i))) continue;
    if (bytes.size() - i >= kIntel.size()) return {true, i};
    return {false, i};  // a signature's beginning, at the very end
  }
  return {false, bytes.size()};
}

std::uint64_t not_line_ends(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint64_t>(std::count_if(
      bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != '\r' && b != '\n'; }));
}

std::string bytes_text(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

class Listener {
 public:
  Listener(gpib::Gpib& gpib, const ListenRequest& request, ListenReport& report)
      : gpib_(gpib), request_(request), report_(report), block_(kBlock) {}

  ListenResult run() {
    if (open()) listen();
    tell_skipped();
    return result_;
  }

 private:
  enum class State {
    kSeeking,    // between hardcopies: looking for a signature
    kReceiving,  // a hardcopy short of its extent
    kEnding,     // a hardcopy at its extent, its end not yet sure
  };

  bool open();
  void listen();
  // Takes what is pending as far as the state allows; a failure ends the listening.
  Status feed();
  Status begin_hardcopy();
  // The hardcopy under way took bytes that showed it to be none: they are looked at again,
  // after its first byte.
  void resync();
  void store();
  // The hardcopy under way is not stored: lose() tells why, drop() leaves that to the caller.
  void lose(const Status& cause);
  void drop();
  Status cut_by_silence() const;
  void skip(std::span<const std::uint8_t> bytes);
  void tell_skipped();
  void end(Outcome outcome, Status cause) {
    result_.outcome = outcome;
    result_.cause = std::move(cause);
  }
  bool done() const { return request_.count > 0 && result_.stored >= request_.count; }
  // The read that comes next, shaped by the state: no further than the hardcopy reaches.
  gpib::IbResult receive();

  gpib::Gpib& gpib_;
  const ListenRequest& request_;
  ListenReport& report_;
  ListenResult result_;
  HardcopyFacts facts_;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> pending_;  // received, not yet taken
  State state_ = State::kSeeking;
  std::unique_ptr<AtomicFile> file_;
  std::optional<HardcopyCheck> check_;
  std::uint64_t got_ = 0;     // bytes of the hardcopy under way
  std::uint64_t past_ = 0;    // kEnding: bytes after its extent
  std::uint64_t run_on_ = 0;  // kEnding: those of them that are no line end
  bool mark_asked_ = false;
  std::uint64_t untold_ = 0;  // skipped bytes not told yet
  Clock::time_point started_{};
  Clock::time_point last_rx_{};
};

bool Listener::open() {
  facts_.description = "Front-panel hardcopy";
  if (!request_.interface_text.empty())
    facts_.description += "; interface " + request_.interface_text;
  if (gpib_.reach() == gpib::Reach::kOneInstrument) {
    // The scope's own port takes commands too: its identification names the files.
    const LinkOpening link = open_bus_for_command(gpib_, request_.timeout_code);
    if (link.failure != LinkOpening::Failure::kNone) {
      end(Outcome::kNotReached, link_failure(link));
      return false;
    }
    const Identification id = identify_at(gpib_, link.device, gpib::kOneInstrumentAddress);
    if (id.model) {
      result_.model = *id.model;
      facts_.source = id.reply_text();
    }
    if (stop_requested()) {
      end(Outcome::kStopped, stop_status("identifying the scope"));
      return false;
    }
    Status s = gpib_.listen_only();
    if (!s.is_ok()) {
      end(Outcome::kFailed, s);
      return false;
    }
  } else {
    // An adapter in listen-only mode is opened in that mode and addresses nobody.
    Status s = gpib_.listen_only();
    if (!s.is_ok()) {
      end(Outcome::kFailed, s);
      return false;
    }
    const gpib::FindResult board = gpib_.ibfind("GPIB0");
    if (board.ud < 0) {
      end(stop_requested() ? Outcome::kStopped : Outcome::kNotReached,
          board.result.cause.within("opening the interface to listen"));
      return false;
    }
  }
  return true;
}

gpib::IbResult Listener::receive() {
  std::span<std::uint8_t> room(block_);
  std::optional<std::uint64_t> bytes_left;
  if (state_ == State::kReceiving) {
    const gpib::MessageLength length = check_->length();
    const std::uint64_t have = got_ + pending_.size();
    if (length.size && *length.size > have) bytes_left = *length.size - have;
    if (!length.size && length.telling > have)
      room = room.first(
          static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), length.telling - have)));
  } else if (state_ == State::kEnding && !mark_asked_) {
    // Right at the extent: the adapter's mark of EOI, where it gives one.
    bytes_left = 0;
    mark_asked_ = true;
  }
  return gpib_.receive(room, kSlice, bytes_left);
}

void Listener::listen() {
  report_.awaiting();
  last_rx_ = Clock::now();
  for (;;) {
    if (done()) return end(Outcome::kDone, Status::ok());
    if (stop_requested()) {
      const Status stop = stop_status("listening for hardcopies");
      // A hardcopy at its extent is whole: it is kept.
      if (state_ == State::kEnding) store();
      if (state_ == State::kReceiving)
        lose(Status::with_code(
            stop.code(), kReceiving,
            stop.detail() + " after " + bytes_text(got_) + " of it had come; it was not stored"));
      return end(Outcome::kStopped, stop);
    }
    const gpib::IbResult r = receive();
    const std::size_t n = r.ibcnt > 0 ? static_cast<std::size_t>(r.ibcnt) : 0;
    const auto now = Clock::now();
    if (n > 0) {
      pending_.insert(pending_.end(), block_.begin(),
                      block_.begin() + static_cast<std::ptrdiff_t>(n));
      last_rx_ = now;
    }
    Status s = feed();
    if (!s.is_ok()) {
      // The failure is the run's, and told as its end: the hardcopy under way goes with it.
      if (file_) drop();
      return end(Outcome::kFailed, s);
    }
    if (r.failed()) {
      if (stop_requested()) continue;  // told as a stop above
      if (state_ == State::kEnding) store();
      if (file_)
        lose(Status::with_code(r.cause.code(), kReceiving,
                               "the interface failed after " + bytes_text(got_) +
                                   " of it had come; it was not stored"));
      return end(Outcome::kFailed, r.cause);
    }
    if (state_ == State::kEnding && (r.ibsta & gpib::END) != 0) {
      store();
      continue;
    }
    if (n > 0) continue;
    if (state_ == State::kReceiving && now - last_rx_ >= request_.silence) lose(cut_by_silence());
    if (state_ == State::kEnding && now - last_rx_ >= kQuietEnd) store();
  }
}

Status Listener::feed() {
  while (!pending_.empty() && !done()) {
    switch (state_) {
      case State::kSeeking: {
        const Signature sig = find_signature(pending_);
        skip(std::span(pending_).first(sig.at));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sig.at));
        if (!sig.found) return Status::ok();  // the tail that may begin one waits for more
        Status s = begin_hardcopy();
        if (!s.is_ok()) return s;
        break;
      }
      case State::kReceiving: {
        std::uint64_t want = pending_.size();
        const gpib::MessageLength length = check_->length();
        if (length.size) want = std::min(want, *length.size - got_);
        if (!length.size && length.telling > got_) want = std::min(want, length.telling - got_);
        const auto take = static_cast<std::size_t>(want);
        Status s = file_->write(pending_.data(), take);
        if (!s.is_ok()) return s.within("storing a hardcopy");
        got_ += take;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
        const Status judged = check_->on_block(*file_);
        report_.progress(got_, check_->expected_size());
        if (!judged.is_ok()) {
          // Kinds of data that are no hardcopy: a signature by chance.
          if (judged.code() == Status::Code::kInvalid) {
            resync();
            break;
          }
          lose(judged.within("it was not stored"));
          break;
        }
        const auto size = check_->expected_size();
        if (size && got_ == *size) {
          state_ = State::kEnding;
          past_ = 0;
          run_on_ = 0;
          mark_asked_ = false;
        }
        break;
      }
      case State::kEnding: {
        const Signature sig = find_signature(pending_);
        past_ += sig.at;
        // Skipped once the hardcopy before them is stored; the hardcopy's own overrun if not.
        run_on_ += not_line_ends(std::span(pending_).first(sig.at));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sig.at));
        if (sig.found) {
          store();
          break;
        }
        if (past_ > HardcopyCheck::kOverrunMargin) {
          Status endless =
              Status::io_error("listening for hardcopies",
                               "the scope went on sending past the " + bytes_text(got_) +
                                   " its hardcopy's header gives (" + bytes_text(past_) +
                                   " more, with no end and no next hardcopy); listening stopped");
          lose(Status::io_error(kReceiving, "it went on past the " + bytes_text(got_) +
                                                " its header gives; it was not stored"));
          return endless;
        }
        return Status::ok();
      }
    }
  }
  return Status::ok();
}

Status Listener::begin_hardcopy() {
  tell_skipped();
  const std::time_t now = request_.clock ? request_.clock() : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string model = result_.model.empty() ? std::string(kUnknownModel) : result_.model;
  const std::filesystem::path target = request_.directory / automatic_hardcopy_name(model, local);
  auto file = std::make_unique<AtomicFile>();
  Status s = file->create(target);
  if (!s.is_ok()) return s.within("listening for hardcopies");
  file_ = std::move(file);
  check_.emplace();
  got_ = 0;
  started_ = Clock::now();
  state_ = State::kReceiving;
  report_.waiting(started_);
  return Status::ok();
}

void Listener::resync() {
  std::vector<std::uint8_t> taken(static_cast<std::size_t>(got_));
  const bool back = file_->read_at(0, taken);
  file_->discard();
  file_.reset();
  check_.reset();
  state_ = State::kSeeking;
  report_.over(0);
  if (!back || taken.empty()) return;
  skip(std::span(taken).first(1));
  pending_.insert(pending_.begin(), taken.begin() + 1, taken.end());
}

void Listener::store() {
  const Status whole = check_->at_end(*file_);
  if (!whole.is_ok()) return lose(whole.within("it was not stored"));
  report_.over(got_);
  TransferRequest keep;
  keep.out = file_.get();
  keep.keep = [](AtomicFile& out, std::filesystem::path* stored) { return out.commit_new(stored); };
  keep.exports = request_.exports;
  keep.beside = BesideName::kNew;
  keep.facts = facts_;
  TransferResult received;
  received.bytes = got_;
  received.elapsed = Clock::now() - started_;
  const TransferResult kept = keep_received(keep, report_, std::move(received));
  untold_ += run_on_;
  result_.skipped += run_on_;
  run_on_ = 0;
  file_.reset();
  check_.reset();
  state_ = State::kSeeking;
  if (kept.ok()) {
    ++result_.stored;
    report_.stored(kept);
  } else {
    ++result_.lost;
    report_.not_stored(kept.cause.within("storing a hardcopy of " + bytes_text(got_)));
  }
  if (!done()) report_.awaiting();
}

void Listener::drop() {
  report_.over(got_);
  run_on_ = 0;
  if (file_) file_->discard();
  file_.reset();
  check_.reset();
  state_ = State::kSeeking;
  ++result_.lost;
}

void Listener::lose(const Status& cause) {
  drop();
  report_.not_stored(cause);
  if (!done() && !stop_requested()) report_.awaiting();
}

Status Listener::cut_by_silence() const {
  const std::string silent = "nothing came for " + seconds_text(request_.silence);
  const auto size = check_->expected_size();
  if (size)
    return Status::timeout(kReceiving, "cut short at " + std::to_string(got_) + " of the " +
                                           bytes_text(*size) + " its header gives: " + silent +
                                           "; it was not stored");
  return Status::timeout(kReceiving, "cut short after " + bytes_text(got_) +
                                         ", inside its TIFF header: " + silent +
                                         "; it was not stored");
}

void Listener::skip(std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = not_line_ends(bytes);
  untold_ += n;
  result_.skipped += n;
}

void Listener::tell_skipped() {
  if (untold_ == 0) return;
  report_.skipped(untold_);
  untold_ = 0;
}

}  // namespace

ListenResult listen_for_hardcopies(gpib::Gpib& gpib, const ListenRequest& request,
                                   ListenReport& report) {
  const BreakableScope breakable;
  return Listener(gpib, request, report).run();
}

}  // namespace harkopix::workflow
