#include "workflow/one_shot.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/stop_request.h"
#include "base/store_target.h"
#include "base/write_all.h"
#include "console/cp437.h"
#include "workflow/hardcopy_name.h"
#include "workflow/hardcopy_settings.h"
#include "workflow/scope_link.h"
#include "workflow/transfer.h"
#include "workflow/transfer_status.h"

namespace harkopix::workflow {
namespace {

using Output = OneShotRequest::Output;

// While alive, writes to `fd` do not block, so that write_all waits for room in slices and
// gives up on a request to stop: a write() blocked on a pipe that nobody reads is restarted
// after the signal handler (SA_RESTART) and would wait for ever. The flags are put back after.
class NonBlockingWrites {
 public:
  explicit NonBlockingWrites(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    if (changed()) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlockingWrites() {
    if (changed()) ::fcntl(fd_, F_SETFL, flags_);
  }
  NonBlockingWrites(const NonBlockingWrites&) = delete;
  NonBlockingWrites& operator=(const NonBlockingWrites&) = delete;

 private:
  bool changed() const { return flags_ >= 0 && (flags_ & O_NONBLOCK) == 0; }

  const int fd_;
  const int flags_;
};

// A failure `cause`, with what it means for the files and what to do after its own words.
Status explained(const Status& cause, std::string_view more) {
  return Status::with_code(cause.code(), cause.context(),
                           cause.detail() + "; " + std::string(more));
}

// The progress of the transfer as lines of text (TransferStatus) to the sink: when an update
// is due, and once more when the transfer is over (when bytes had come).
class OneShotReport final : public TransferReport {
 public:
  OneShotReport(std::string shown, const ProgressSink& sink)
      : shown_(std::move(shown)), sink_(sink) {}

  void waiting(Clock::time_point start) override { status_.emplace(shown_, start); }
  void progress(std::uint64_t total, std::optional<std::uint64_t> whole) override {
    if (!sink_) return;
    if (auto text = status_->on_progress(total, whole, Clock::now())) sink_(*text);
  }
  void over(std::uint64_t) override {
    if (sink_ && status_->received() > 0) sink_(status_->text(Clock::now()));
  }

 private:
  std::string shown_;
  const ProgressSink& sink_;
  std::optional<TransferStatus> status_;
};

class OneShot {
 public:
  OneShot(gpib::Gpib& gpib, const OneShotRequest& request, const ProgressSink& progress,
          const NoticeSink& notice)
      : gpib_(gpib), request_(request), progress_(progress), notice_(notice) {}
  ~OneShot() {
    if (stream_fd_ >= 0) ::close(stream_fd_);
  }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  OneShotResult run() {
    if (steps()) {
      result_.outcome = Outcome::kDone;
      result_.cause = Status::ok();
    }
    return result_;
  }

 private:
  // Each step returns false when the run is over: result_ then says why.
  bool steps();
  // What is left of the files after a failure, in words.
  std::string nothing_stored() const;
  // A step that failed: kStopped when a request to stop ended it, else `outcome`.
  bool fail(Outcome outcome, const Status& cause, std::string_view what_to_do);
  bool failed_capture(const Status& cause) {
    return fail(Outcome::kFailed, cause, nothing_stored() + "; try again");
  }
  // A request to stop that came while the steps before went well ends the run before the next.
  bool stopping(const char* before);
  bool identify(int device);
  // The temporary file the hardcopy goes into, beside its final name.
  Status create_file(AtomicFile* out);
  // kFile: what stands at the name; a FIFO or a device there is opened to be written into.
  Status look_at_file();
  // What to do when create_file failed.
  std::string not_created() const;
  Status keep(AtomicFile& out);
  Status copy_to_descriptor(const AtomicFile& out, int fd, const std::string& what);

  gpib::Gpib& gpib_;
  const OneShotRequest& request_;
  const ProgressSink& progress_;
  const NoticeSink& notice_;
  OneShotResult result_;
  std::filesystem::path target_;
  bool copying_ = false;  // the copy to the descriptor began: part of it may be out
  StoreTarget at_file_;   // kFile: what stands at the name
  int stream_fd_ = -1;    // kFile: the FIFO or device opened to be written into
  HardcopyFacts facts_;   // what the exports tell of the hardcopy
};

std::string OneShot::nothing_stored() const {
  switch (request_.output) {
    case Output::kFile:
      if (at_file_.kind == StoreTarget::Kind::kStream)
        return copying_ ? "what went into " + request_.file.string() + " is not the whole hardcopy"
                        : "nothing was written into " + request_.file.string();
      return "nothing was stored, an earlier " + request_.file.string() + " is unchanged";
    case Output::kAutomatic:
      return "nothing was stored";
    case Output::kDescriptor:
      return copying_ ? "what went to standard output is not the whole hardcopy"
                      : "nothing was written to standard output";
  }
  return "nothing was stored";
}

bool OneShot::fail(Outcome outcome, const Status& cause, std::string_view what_to_do) {
  result_.outcome = outcome;
  result_.cause = what_to_do.empty() ? cause : explained(cause, what_to_do);
  if (stop_requested()) {
    result_.outcome = Outcome::kStopped;
    result_.cause = explained(stop_status(cause.context()), nothing_stored());
  }
  result_.stored.clear();
  return false;
}

bool OneShot::stopping(const char* before) {
  if (!stop_requested()) return false;
  fail(Outcome::kStopped, stop_status(before), "");
  return true;
}

bool OneShot::identify(int device) {
  const Identification id = identify_at(gpib_, device, request_.address);
  // An instrument of its own answers at every address: an address would name nothing.
  const bool one = gpib_.reach() == gpib::Reach::kOneInstrument;
  const std::string what =
      one ? std::string("identifying the scope")
          : "identifying the scope at address " + std::to_string(request_.address);
  const std::string check_address = one ? "check the interface" : "check the address";
  if (id.model) {
    result_.model = *id.model;
    facts_.source = id.reply_text();
    return true;
  }
  if (id.written.failed())
    return fail(Outcome::kNotReached,
                Status::with_code(id.written.cause.code(), what,
                                  "no instrument answered (" + id.written.cause.message() + ")"),
                check_address + ", the cable and that the scope is on");
  if (id.silent())
    return fail(Outcome::kNotReached,
                Status::not_found(what, "the instrument sent no reply to id?"),
                "check that it is an 11K/CSA scope and that it is on");
  return fail(Outcome::kNotReached,
              Status::invalid(what, "the reply " + no_model_reason(id.reply) + ": \"" +
                                        GlyphSet::from_locale().text(id.reply_text()) + "\""),
              "HARKOPIX works with Tektronix 11K/CSA scopes; " + check_address);
}

Status OneShot::look_at_file() {
  Status s = find_store_target(request_.file, &at_file_);
  if (!s.is_ok()) return s;
  switch (at_file_.kind) {
    case StoreTarget::Kind::kFree:
    case StoreTarget::Kind::kRegular:
      // Through a link, the file it names is replaced and the link stays.
      target_ = at_file_.path;
      return Status::ok();
    case StoreTarget::Kind::kStream:
      target_ = request_.scratch_directory / "harkopix-hardcopy.tif";
      return open_stream_target(at_file_, &stream_fd_);
    case StoreTarget::Kind::kOther:
      break;
  }
  return Status::invalid("storing the hardcopy in " + request_.file.string(),
                         "that is " + target_kind(at_file_) + ", not a file");
}

std::string OneShot::not_created() const {
  if (request_.output == Output::kDescriptor)
    return "nothing was written to standard output; check TMPDIR";
  if (at_file_.kind == StoreTarget::Kind::kStream)
    return stream_fd_ < 0 ? "nothing was asked of the scope"
                          : "nothing was written into " + request_.file.string() + "; check TMPDIR";
  return "nothing was stored; check the directory, or give another file";
}

Status OneShot::create_file(AtomicFile* out) {
  switch (request_.output) {
    case Output::kFile: {
      Status s = look_at_file();
      if (!s.is_ok()) return s;
      break;
    }
    case Output::kAutomatic: {
      const std::time_t now = request_.clock ? request_.clock() : std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      target_ = request_.directory / automatic_hardcopy_name(result_.model, local);
      break;
    }
    case Output::kDescriptor:
      target_ = request_.scratch_directory / "harkopix-hardcopy.tif";
      break;
  }
  return out->create(target_);
}

Status OneShot::keep(AtomicFile& out) {
  switch (request_.output) {
    case Output::kFile:
      if (stream_fd_ >= 0) {
        Status s = copy_to_descriptor(out, stream_fd_,
                                      "writing the hardcopy into " + request_.file.string());
        out.discard();
        if (s.is_ok()) result_.written_into = request_.file;
        return s;
      }
      result_.stored = request_.file;
      return out.commit();
    case Output::kAutomatic:
      return out.commit_new(&result_.stored);
    case Output::kDescriptor: {
      Status s =
          copy_to_descriptor(out, request_.descriptor, "writing the hardcopy to standard output");
      out.discard();
      return s;
    }
  }
  return Status::internal("storing the hardcopy", "no output was chosen");
}

Status OneShot::copy_to_descriptor(const AtomicFile& out, int fd, const std::string& what) {
  std::vector<std::uint8_t> block(std::size_t{256} * 1024);
  const NonBlockingWrites non_blocking(fd);
  copying_ = true;
  for (std::uint64_t at = 0; at < out.size();) {
    if (stop_requested()) return stop_status(what);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), out.size() - at));
    if (!out.read_at(at, std::span(block.data(), n)))
      return Status::io_error(what, "the received hardcopy could not be read back");
    Status s = write_all(fd, block.data(), n, what);
    if (!s.is_ok()) return s;
    at += n;
  }
  return Status::ok();
}

bool OneShot::steps() {
  const LinkOpening link = open_bus_for_command(gpib_, request_.timeout_code);
  if (link.failure != LinkOpening::Failure::kNone)
    return fail(Outcome::kNotReached, link_failure(link), "");
  const int device = link.device;
  if (stopping("identifying the scope")) return false;
  // Another client at the address waits for this one's hardcopy, or this one for its.
  AddressLock lock(
      gpib_, device, request_.address,
      std::chrono::ceil<std::chrono::milliseconds>(gpib::timeout_duration(request_.timeout_code)),
      notice_);
  if (!lock.status().is_ok())
    return fail(Outcome::kNotReached, lock.status(), "nothing was stored");
  if (!identify(device)) return false;
  facts_.description = std::string(request_.vertical ? "Vertical" : "Horizontal") + ", " +
                       (request_.colour ? "Color" : "Black & White") + "; ";
  if (!request_.interface_text.empty())
    facts_.description += "interface " + request_.interface_text + ", ";
  facts_.description += "address " + std::to_string(request_.address);

  if (stopping("sending the hardcopy set-up")) return false;
  gpib::IbResult written = gpib_.ibwrt(device, set_up_command(request_.vertical, request_.colour));
  if (written.failed()) return failed_capture(written.cause.within("sending the hardcopy set-up"));

  AtomicFile out;
  Status s = create_file(&out);
  if (!s.is_ok()) return fail(Outcome::kFailed, s, not_created());

  if (stopping("asking for the hardcopy")) return false;
  // The name as given, not where a link leads.
  std::string shown = "the hardcopy";
  if (request_.output == Output::kFile) shown = request_.file.filename().string();
  if (request_.output == Output::kAutomatic) shown = target_.filename().string();
  OneShotReport report(shown, progress_);
  TransferRequest transfer;
  transfer.device = device;
  transfer.out = &out;
  transfer.keep = [this, &lock](AtomicFile& file, std::filesystem::path* stored) {
    // The whole hardcopy is in: the scope is free for the next client.
    lock.release();
    Status kept = keep(file);
    *stored = result_.stored;
    return kept;
  };
  transfer.exports = request_.exports;
  // Beside a hardcopy under a name of its own, an export replaces no file either.
  transfer.beside = request_.output == Output::kAutomatic ? BesideName::kNew : BesideName::kReplace;
  transfer.facts = facts_;
  TransferResult done = transfer_hardcopy(gpib_, transfer, report);
  lock.release();

  switch (done.stage) {
    case TransferResult::Stage::kAsked:
      return failed_capture(done.cause.within("asking for the hardcopy"));
    case TransferResult::Stage::kReceived:
      // Wherever in the transfer the request to stop came, it is told as one; a run told to
      // stop ends at once, and the next run clears the scope before id?.
      if (stop_requested())
        return fail(Outcome::kStopped, stop_status("receiving the hardcopy"), "");
      return failed_capture(Status::with_code(done.cause.code(), done.cause.context(),
                                              done.cause.detail() + done.had_come()));
    case TransferResult::Stage::kKept:
      return failed_capture(done.cause);
    case TransferResult::Stage::kStored:
      break;
  }
  result_.bytes = done.bytes;
  result_.exports = std::move(done.exports);
  return true;
}

}  // namespace

OneShotResult capture_once(gpib::Gpib& gpib, const OneShotRequest& request,
                           const ProgressSink& progress, const NoticeSink& notice) {
  BreakableScope breakable;
  return OneShot(gpib, request, progress, notice).run();
}

}  // namespace harkopix::workflow
