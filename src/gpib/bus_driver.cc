/*
 * Gives a Bus the face of an NI-488 driver: integer descriptors go in, ibsta, iberr and ibcnt come
 * out. Descriptor 0 is the board, and descriptor n from 1 up is entry n - 1 of devices_, which
 * holds an address and a time-out code. find() has to come first, since it opens the bus and hands
 * out descriptors; until it succeeds the other calls fail as on a descriptor that is not open. A
 * device call looks up its entry, turns the stored code into a duration where the bus needs one,
 * and packs the bus's Status with result_from().
 */
#include "gpib/bus_driver.h"

#include <string>

#include "base/ascii_case.h"
#include "base/whole_number.h"
#include "gpib/ni488_codes.h"

namespace harkopix::gpib {
namespace {

IbResult bad_descriptor(int ud) {
  return result_from(
      Status::invalid("GPIB call", "descriptor " + std::to_string(ud) + " is not open"), 0, false);
}

}  // namespace

// The count is kept on failure too, so a read that timed out after 12 bytes gives ibcnt 12, ibsta
// CMPL, ERR and TIMO, and iberr EABO.
IbResult result_from(const Status& status, long count, bool end) {
  // The iberr of a failure by its Status code, with any status bit it adds beside ERR; every
  // other code gives EDVR.
  struct IberrOf {
    Status::Code code;
    int iberr;
    int ibsta;
  };
  static constexpr IberrOf kIberrOf[] = {
      {Status::Code::kTimeout, EABO, TIMO},
      {Status::Code::kNoListener, ENOL, 0},
      {Status::Code::kInvalid, EARG, 0},
  };
  IbResult r;
  r.ibcnt = count;
  r.ibsta = CMPL | (end ? END : 0);
  if (status.is_ok()) return r;
  r.cause = status;
  r.ibsta |= ERR;
  // Set before the search, so a code missing from the table keeps it.
  r.iberr = EDVR;
  for (const IberrOf& e : kIberrOf) {
    if (e.code != status.code()) continue;
    r.iberr = e.iberr;
    r.ibsta |= e.ibsta;
    break;
  }
  return r;
}

BusDriver::BusDriver(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}

// open_ is set only on success, so after a failure the next find() tries to open the bus again.
Status BusDriver::ensure_open() {
  if (open_) return Status::ok();
  Status s = bus_->open();
  if (s.is_ok()) open_ = true;
  return s;
}

// Descriptor 0 gives null, so the board is refused by every call that needs a device.
BusDriver::Device* BusDriver::device(int ud) {
  if (!open_ || ud < 1 || ud > static_cast<int>(devices_.size())) return nullptr;
  return &devices_[ud - 1];
}

// The name is judged before the bus is opened, so an unknown name is reported as such even when
// the controller cannot be reached. Case does not matter: "dev5" is address 5, while "DEV", "DEV0"
// and "DEV31" are refused.
int BusDriver::find(std::string_view name, IbResult& result) {
  int pad = 0;
  const bool board = ascii_iequals(name, "GPIB0");
  if (!board) {
    bool named = name.size() > 3 && ascii_iequals(name.substr(0, 3), "DEV");
    if (named) {
      named = parse_whole_number(name.substr(3), &pad) && pad >= 1 && pad <= 30;
    }
    if (!named) {
      result = result_from(Status::not_found("finding " + std::string(name),
                                             "no board or device of that name is configured"),
                           0, false);
      return -1;
    }
  }
  Status s = ensure_open();
  if (!s.is_ok()) {
    result = result_from(s, 0, false);
    return -1;
  }
  result = result_from(Status::ok(), 0, false);
  if (board) return 0;
  // Each successful find of a device adds an entry, so finding DEV5 twice gives two descriptors
  // whose address and time-out change independently.
  devices_.push_back(Device{pad, T10s});
  // The size after the push is the new entry's index plus one, which is what device() undoes.
  return static_cast<int>(devices_.size());
}

// Tests open_ itself, because device() knows no descriptor 0.
IbResult BusDriver::sic(int board) {
  if (board != 0 || !open_) return bad_descriptor(board);
  return result_from(bus_->interface_clear(), 0, false);
}

IbResult BusDriver::tmo(int ud, int code) {
  Device* d = device(ud);
  if (!d) return bad_descriptor(ud);
  // A zero duration marks a code outside the table. The code itself is stored, and takes effect
  // from the descriptor's next bus call.
  if (timeout_duration(code) == Timeout::zero())
    return result_from(
        Status::invalid("setting the time-out", "code " + std::to_string(code) + " is not 0 to 17"),
        0, false);
  d->timeout_code = code;
  return result_from(Status::ok(), 0, false);
}

IbResult BusDriver::clr(int ud) {
  Device* d = device(ud);
  if (!d) return bad_descriptor(ud);
  return result_from(bus_->device_clear(d->pad, timeout_duration(d->timeout_code)), 0, false);
}

IbResult BusDriver::pad(int ud, int address) {
  Device* d = device(ud);
  if (!d) return bad_descriptor(ud);
  // Address 0 is allowed here, though find() takes only 1 to 30. Nothing is sent; the descriptor
  // just points elsewhere from now on.
  if (address < 0 || address > 30)
    return result_from(
        Status::invalid("setting the primary address", std::to_string(address) + " is not 0 to 30"),
        0, false);
  d->pad = address;
  return result_from(Status::ok(), 0, false);
}

IbResult BusDriver::wrt(int ud, std::span<const std::uint8_t> data) {
  Device* d = device(ud);
  if (!d) return bad_descriptor(ud);
  Status s = bus_->write(d->pad, data, timeout_duration(d->timeout_code));
  // Bus::write() reports no partial count, so a failed write counts as 0 bytes.
  return result_from(s, s.is_ok() ? static_cast<long>(data.size()) : 0, false);
}

IbResult BusDriver::lock(int ud, std::chrono::milliseconds wait) {
  Device* d = device(ud);
  if (!d) return bad_descriptor(ud);
  bool in_use = false;
  IbResult r = result_from(bus_->lock(d->pad, wait, &in_use), 0, false);
  // Replaces the iberr chosen from the Status code, so a lock held by another client can be told
  // from other failures; the ibsta bits stay as they were.
  if (in_use && r.failed()) r.iberr = ELCK;
  return r;
}

IbResult BusDriver::unlock(int ud) {
  Device* d = device(ud);
  if (!d) return bad_descriptor(ud);
  return result_from(bus_->unlock(d->pad), 0, false);
}

IbResult BusDriver::rd(int ud, std::span<std::uint8_t> buffer) {
  return read(ud, buffer, std::nullopt);
}

IbResult BusDriver::rd_expecting(int ud, std::span<std::uint8_t> buffer, std::uint64_t bytes_left) {
  return read(ud, buffer, bytes_left);
}

IbResult BusDriver::receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                            std::optional<std::uint64_t> bytes_left) {
  // Receiving is not tied to a device, so a bus that is not open is reported against descriptor 0.
  if (!open_) return bad_descriptor(0);
  std::size_t count = 0;
  bool end = false;
  Status s = bus_->receive(buffer, wait, bytes_left, &count, &end);
  return result_from(s, static_cast<long>(count), end);
}

IbResult BusDriver::read(int ud, std::span<std::uint8_t> buffer,
                         std::optional<std::uint64_t> bytes_left) {
  Device* d = device(ud);
  if (!d) return bad_descriptor(ud);
  std::size_t count = 0;
  bool end = false;
  const Timeout timeout = timeout_duration(d->timeout_code);
  // Presence of bytes_left decides, not its value: an expected remainder of 0 still goes to
  // read_expecting().
  Status s = bytes_left ? bus_->read_expecting(d->pad, buffer, *bytes_left, timeout, &count, &end)
                        : bus_->read(d->pad, buffer, timeout, &count, &end);
  return result_from(s, static_cast<long>(count), end);
}

}  // namespace harkopix::gpib
