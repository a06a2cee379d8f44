#include "gpib/gpib.h"

#include <vector>

#include "base/atomic_file.h"
#include "base/stop_request.h"
#include "gpib/bus_driver.h"
#include "gpib/driver_factory.h"
#include "gpib/gpib_config.h"
#include "gpib/ni488_codes.h"

namespace harkopix::gpib {
namespace {

IbResult no_driver() {
  return result_from(Status::unavailable("GPIB call", "no board has been found"), 0, false);
}

// The read-to-file loop: each block into `out`, shown to the observer and the judge.
IbResult read_message(Driver& driver, int ud, AtomicFile& out, const BlockObserver& observer,
                      MessageJudge* judge) {
  std::vector<std::uint8_t> block(driver.preferred_block_size());
  auto count = [&out] { return static_cast<long>(out.size()); };
  for (;;) {
    if (stop_requested()) return result_from(stop_status("receiving the hardcopy"), count(), false);
    IbResult r = driver.rd(ud, block);
    const std::size_t got = r.ibcnt > 0 ? static_cast<std::size_t>(r.ibcnt) : 0;
    if (got > 0) {
      Status w = out.write(block.data(), got);
      if (!w.is_ok()) return result_from(w, count(), false);
      if (observer) observer(std::span(block.data(), got), out.size());
      if (judge) {
        Status j = judge->on_block(out);
        if (!j.is_ok()) return result_from(j, count(), (r.ibsta & END) != 0);
      }
    }
    if (r.failed()) {
      IbResult failed = r;
      failed.ibcnt = count();
      return failed;
    }
    if (r.ibsta & END) break;
  }
  if (judge) {
    Status s = judge->at_end(out);
    if (!s.is_ok()) return result_from(s, count(), true);
  }
  return result_from(Status::ok(), count(), true);
}

}  // namespace

Gpib::Gpib(EnvLookup env) : env_(std::move(env)) {}

Gpib::Gpib(std::unique_ptr<Driver> driver) : driver_(std::move(driver)) {}

FindResult Gpib::ibfind(std::string_view name) {
  FindResult f;
  if (!driver_) {
    InterfaceChoice choice;
    Status s = resolve_interface(env_, std::nullopt, &choice);
    if (s.is_ok()) s = make_driver(choice.uri, &driver_);
    if (!s.is_ok()) {
      driver_.reset();
      f.result = result_from(s, 0, false);
      return f;
    }
  }
  f.ud = driver_->find(name, f.result);
  return f;
}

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

IbResult Gpib::ibrdf(int ud, const std::filesystem::path& file, const BlockObserver& observer,
                     MessageJudge* judge) {
  if (!driver_) return no_driver();
  AtomicFile out;
  Status s = out.create(file);
  if (!s.is_ok()) return result_from(s, 0, false);
  IbResult r = ibrdf(ud, out, observer, judge);
  if (r.failed()) return r;
  return result_from(out.commit(), r.ibcnt, true);
}

IbResult Gpib::ibrdf(int ud, AtomicFile& out, const BlockObserver& observer, MessageJudge* judge) {
  if (!driver_) return no_driver();
  IbResult r = read_message(*driver_, ud, out, observer, judge);
  if (r.failed()) out.discard();
  return r;
}

}  // namespace harkopix::gpib
