#include "gpib/gpib.h"

#include <algorithm>
#include <memory>

#include "base/atomic_file.h"
#include "base/block_writer.h"
#include "base/stop_request.h"
#include "gpib/bus_driver.h"
#include "gpib/ni488_codes.h"

namespace harkopix::gpib {
namespace {

IbResult no_driver() {
  return result_from(Status::unavailable("GPIB call", "no board has been found"), 0, false);
}

}  // namespace

Gpib::Gpib(DriverSource source) : source_(std::move(source)) {}

Gpib::Gpib(std::unique_ptr<Driver> driver, std::string origin)
    : driver_(std::move(driver)), origin_(std::move(origin)) {}

FindResult Gpib::ibfind(std::string_view name) {
  FindResult f;
  if (!driver_) {
    const auto made = trace_ ? trace_->elapsed() : std::chrono::steady_clock::duration{};
    Status s = source_ ? source_(&driver_, &origin_)
                       : Status::internal("finding " + std::string(name), "no driver to use");
    if (s.is_ok() && !driver_)
      s = Status::internal("finding " + std::string(name), "no driver made");
    if (!s.is_ok()) {
      driver_.reset();
      f.result = result_from(s, 0, false);
      if (trace_) trace_->call(made, trace_->elapsed() - made, find_line(name, f.ud, f.result));
      return f;
    }
    trace_driver();
    driver_->set_diagnostics(diagnostics_);
    // Asked for before the driver was made: it opens in that mode, or the find fails saying why.
    if (listening_) {
      Status listen = driver_->listen_only();
      if (!listen.is_ok()) {
        driver_.reset();
        f.result = result_from(listen, 0, false);
        return f;
      }
    }
  }
  f.ud = driver_->find(name, f.result);
  return f;
}

void Gpib::set_diagnostics(DiagnosticLines* lines) {
  diagnostics_ = lines;
  if (driver_) driver_->set_diagnostics(lines);
}

void Gpib::set_trace(BusTrace* trace) {
  if (!trace_) trace_ = trace;
  trace_driver();
}

void Gpib::trace_driver() {
  if (!trace_ || !driver_ || tracing_) return;
  auto tracing = std::make_unique<TracingDriver>(std::move(driver_), trace_);
  tracing_ = tracing.get();
  driver_ = std::move(tracing);
}

std::string Gpib::library_name() const { return driver_ ? driver_->library_name() : ""; }

IbResult Gpib::ibsic(int board) { return driver_ ? driver_->sic(board) : no_driver(); }
IbResult Gpib::ibtmo(int ud, int code) { return driver_ ? driver_->tmo(ud, code) : no_driver(); }
IbResult Gpib::ibclr(int ud) { return driver_ ? driver_->clr(ud) : no_driver(); }
IbResult Gpib::ibpad(int ud, int address) {
  return driver_ ? driver_->pad(ud, address) : no_driver();
}

IbResult Gpib::ibwrt(int ud, std::string_view message) {
  if (!driver_) return no_driver();
  return driver_->wrt(
      ud, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

IbResult Gpib::ibrd(int ud, std::span<std::uint8_t> buffer) {
  return driver_ ? driver_->rd(ud, buffer) : no_driver();
}

IbResult Gpib::iblock(int ud, std::chrono::milliseconds wait) {
  return driver_ ? driver_->lock(ud, wait) : no_driver();
}

IbResult Gpib::ibunlock(int ud) { return driver_ ? driver_->unlock(ud) : no_driver(); }

Status Gpib::listen_only() {
  listening_ = true;
  return driver_ ? driver_->listen_only() : Status::ok();
}

IbResult Gpib::receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                       std::optional<std::uint64_t> bytes_left) {
  return driver_ ? driver_->receive(buffer, wait, bytes_left) : no_driver();
}

IbResult Gpib::read_block(int ud, std::span<std::uint8_t> block, std::uint64_t received,
                          const MessageLength& length) {
  if (length.size && received <= *length.size)
    return driver_->rd_expecting(ud, block, *length.size - received);
  // A read that ends at its count returns at once: asking for no more than could tell the size,
  // the size is known before the bulk of the message comes. A back end whose reads end with
  // the message anyway is asked for the whole block: one call, not one per field of a header.
  if (!length.size && length.telling > received && !driver_->reads_end_with_the_message())
    block = block.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length.telling - received)));
  return driver_->rd(ud, block);
}

IbResult Gpib::ibrdf(int ud, const std::filesystem::path& file, const BlockObserver& observer,
                     MessageJudge* judge) {
  if (!driver_) return no_driver();
  AtomicFile out;
  Status s = out.create_replacing(file);
  if (!s.is_ok()) return result_from(s, 0, false);
  IbResult r = ibrdf(ud, out, observer, judge);
  if (r.failed()) return r;
  return result_from(out.commit(), r.ibcnt, true);
}

IbResult Gpib::ibrdf(int ud, AtomicFile& out, const BlockObserver& observer, MessageJudge* judge) {
  if (!driver_) return no_driver();
  if (tracing_) tracing_->begin_file_read(ud);
  IbResult r = receive_message(ud, out, observer, judge);
  if (tracing_) tracing_->end_file_read(ud, r);
  if (r.failed()) out.discard();
  return r;
}

// The read-to-file loop: each block into `out`, shown to the observer and the judge.
IbResult Gpib::receive_message(int ud, AtomicFile& out, const BlockObserver& observer,
                               MessageJudge* judge) {
  Status s;
  // Each block goes to the file on the writer's thread while the next one comes in.
  BlockWriter writer(&out, driver_->preferred_block_size());
  std::uint64_t received = 0;
  auto count = [&received] { return static_cast<long>(received); };
  // A judge that found fault with bytes it could not read back was misled by a failed write:
  // that failure is the cause.
  auto verdict = [&writer](const Status& judged) {
    Status w = writer.failure();
    return w.is_ok() ? judged : w;
  };
  for (;;) {
    if (stop_requested()) return result_from(stop_status("receiving the hardcopy"), count(), false);
    const std::span<std::uint8_t> block = writer.next_buffer();
    if (block.empty()) return result_from(writer.failure(), count(), false);
    IbResult r = read_block(ud, block, received, judge ? judge->length() : MessageLength{});
    const std::size_t got = r.ibcnt > 0 ? static_cast<std::size_t>(r.ibcnt) : 0;
    if (got > 0) {
      writer.queue(got);
      received += got;
      if (observer) observer(block.first(got), received);
      if (judge) {
        Status j = judge->on_block(writer);
        if (!j.is_ok()) return result_from(verdict(j), count(), (r.ibsta & END) != 0);
      }
    }
    if (r.failed()) {
      IbResult failed = r;
      failed.ibcnt = count();
      return failed;
    }
    if (r.ibsta & END) break;
  }
  s = writer.finish();
  if (!s.is_ok()) return result_from(s, count(), true);
  if (judge) {
    s = judge->at_end(writer);
    if (!s.is_ok()) return result_from(verdict(s), count(), true);
  }
  return result_from(Status::ok(), count(), true);
}

}  // namespace harkopix::gpib
