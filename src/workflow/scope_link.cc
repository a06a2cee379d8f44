/*
 * Wraps the driver calls that open the bus, lock the scope's address, ask the instrument what it
 * is and clear it. An opening yields the device descriptor that the other exchanges take as an
 * argument, so it comes first. The descriptor carries its address and time-out from call to call:
 * the lock and the identification each set the address before they do anything else, and the clear
 * after a transfer changes the time-out. Failures go back to the caller as IbResult or Status
 * values, while the model is judged from the reply text alone.
 */
#include "workflow/scope_link.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/seconds_text.h"
#include "base/stop_request.h"

namespace harkopix::workflow {

namespace {

// The most one lock call lets the gateway wait, so that the wait is told and stopped promptly.
constexpr std::chrono::milliseconds kLockSlice{1000};

// The opening: "GPIB0", the interface clear when `clear_bus`, "DEV1" and its time-out, and the
// clear at DEV1's address when `clear_bus`.
LinkOpening open(gpib::Gpib& gpib, int timeout_code, bool clear_bus) {
  LinkOpening link;
  gpib::FindResult board = gpib.ibfind("GPIB0");
  if (board.ud < 0) {
    link.failure = LinkOpening::Failure::kBoard;
    link.cause = board.result.cause;
    return link;
  }
  if (clear_bus) gpib.ibsic(board.ud);
  gpib::FindResult device = gpib.ibfind("DEV1");
  if (device.ud < 0) {
    link.failure = LinkOpening::Failure::kDevice;
    link.cause = device.result.cause;
    return link;
  }
  link.device = device.ud;
  // The time-out comes before the clear, so that the clear already runs under it.
  gpib.ibtmo(link.device, timeout_code);
  if (clear_bus) gpib.ibclr(link.device);
  return link;
}

}  // namespace

LinkOpening open_bus(gpib::Gpib& gpib, int timeout_code) { return open(gpib, timeout_code, true); }

LinkOpening open_bus_for_command(gpib::Gpib& gpib, int timeout_code) {
  return open(gpib, timeout_code, false);
}

std::string in_use_notice(int address, bool one_instrument) {
  return (one_instrument ? std::string("the instrument") : "address " + std::to_string(address)) +
         " is in use by another client, waiting";
}

AddressLock::AddressLock(gpib::Gpib& gpib, int device, int address, std::chrono::milliseconds bound,
                         const NoticeSink& notice)
    : gpib_(gpib), device_(device) {
  using Clock = std::chrono::steady_clock;
  // iblock() is given no address, so the one to be locked must be set on the device first.
  gpib_.ibpad(device_, address);
  const auto deadline = Clock::now() + bound;
  // The first call does not wait: a wait is told before it begins.
  gpib::IbResult r = gpib_.iblock(device_, std::chrono::milliseconds(0));
  bool told = false;
  while (r.failed() && r.iberr == gpib::ELCK) {
    if (stop_requested()) break;
    // Rounded up, so that a rest of 0.4 ms counts as 1 ms and only a deadline really reached gives
    // 0 or less.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const bool one = gpib_.reach() == gpib::Reach::kOneInstrument;
    if (left <= std::chrono::milliseconds(0)) {
      const std::string what = one ? "the instrument" : "address " + std::to_string(address);
      status_ = Status::unavailable(
          "waiting for " + what,
          what + " was in use by another client for the whole device time-out (" +
              seconds_text(bound) +
              "); try again when it is free, or ask whoever uses it to let go");
      return;
    }
    if (!told && notice) notice(in_use_notice(address, one));
    told = true;
    // With 2500 ms left and each call using its whole slice, the waits are about 1000, 1000 and
    // 500 ms.
    r = gpib_.iblock(device_, std::min(left, kLockSlice));
  }
  // A stop leaves the loop with the last refusal still in r, so the lock counts as not held.
  held_ = !r.failed();
  // Any failure but a stop is told by the flow's next call, which meets its cause.
  if (!held_ && stop_requested()) status_ = stop_status("waiting for the address to be free");
}

void AddressLock::release() {
  if (!held_) return;
  // Cleared before the unlock, so that the destructor after an explicit release() does not unlock
  // a second time.
  held_ = false;
  gpib_.ibunlock(device_);
}

// Expects a failed opening: whatever is not kBoard is worded as a missing DEV1.
Status link_failure(const LinkOpening& link) {
  const std::string what_to_do =
      link.failure == LinkOpening::Failure::kBoard
          ? "check the interface (--interface, HARKOPIX_GPIB or the configuration file) and "
            "that the controller is connected"
          : "define a device DEV1 in the driver's configuration (linux-gpib: /etc/gpib.conf)";
  const Status outer = link.cause.within(
      link.failure == LinkOpening::Failure::kBoard ? "opening GPIB0" : "finding DEV1");
  return Status::with_code(outer.code(), outer.context(), outer.detail() + "; " + what_to_do);
}

Identification identify_at(gpib::Gpib& gpib, int device, int address, std::size_t reply_size) {
  Identification id;
  id.reply.assign(reply_size, ' ');
  gpib.ibpad(device, address);
  id.written = gpib.ibclr(device);
  // Only "no listener" ends the exchange here. After another failure of the clear id? is still
  // sent, and its result replaces that of the clear.
  if (!id.written.failed() || id.written.iberr != gpib::ENOL)
    id.written = gpib.ibwrt(device, "id?");
  if (id.written.failed()) return id;
  std::vector<std::uint8_t> buffer(id.reply.begin(), id.reply.end());
  id.read = gpib.ibrd(device, buffer);
  // Copied back even when the read failed, so that a partial reply can still be shown or yield a
  // model.
  id.reply.assign(buffer.begin(), buffer.end());
  id.model = cut_model(id.reply);
  return id;
}

std::optional<std::string> cut_model(std::string_view reply) {
  const std::size_t tek = reply.find("TEK");
  if (tek == std::string_view::npos) return std::nullopt;
  // Positions count from 1: t is where "TEK" starts, the comma is searched from t + 1.
  const std::size_t t = tek + 1;
  const std::size_t comma = reply.find(',', t);  // index t is position t + 1
  if (comma == std::string_view::npos) return std::nullopt;
  const long c = static_cast<long>(comma) + 1;
  // For "TEK/11402," t is 1 and c is 10, so the length is 5 and the cut from index 4 gives
  // "11402". "TEK/," gives 0, an empty model that still counts as one; "TEK," gives -1, which is
  // why the sum is signed.
  const long length = c - static_cast<long>(t) - 4;
  if (length < 0) return std::nullopt;
  return std::string(reply.substr(t + 3, static_cast<std::size_t>(length)));
}

std::string no_model_reason(std::string_view reply) {
  if (cut_model(reply)) return {};
  const std::size_t tek = reply.find("TEK");
  if (tek == std::string_view::npos) return "names no TEK model";
  // Searches from the same place as cut_model(), so the only case left after this one is the
  // negative length.
  if (reply.find(',', tek + 1) == std::string_view::npos)
    return "holds \"TEK\" but no comma after it to end the model";
  return "has its comma too close after \"TEK\" to hold a model";
}

void clear_after_transfer(gpib::Gpib& gpib, int device) {
  gpib.ibtmo(device, gpib::T3s);
  gpib.ibclr(device);
  // Set whatever became of the clear. It is a fixed value, so a device opened with another
  // time-out has 100 s from here on.
  gpib.ibtmo(device, gpib::T100s);
}

}  // namespace harkopix::workflow
