// The built-in simulated scope as a bus in this process. A wait for bytes that will never come
// is reported as a time-out at once instead of after the device's time-out, so that tests and
// demonstrations need not sit through 100 s (see in_process_read.h).
#include <string>

#include "base/stop_request.h"
#include "gpib/backend_settings.h"
#include "gpib/bus_driver.h"
#include "gpib/driver_factory.h"
#include "sim/in_process_read.h"
#include "sim/sim_scope.h"

namespace harkopix::gpib {
namespace {

using sim::SimScope;

// Each operation goes straight to the one scope_ held here, so what write() hands over and what
// read() fetches share its state from call to call.
class SimBus : public Bus {
 public:
  explicit SimBus(sim::SimOptions options) : scope_(std::move(options)) {}

  Status open() override { return Status::ok(); }

  // An interface clear names no address, so unlike device_clear() it has no listener check and
  // cannot fail.
  Status interface_clear() override {
    scope_.device_clear();
    return Status::ok();
  }

  Status device_clear(int pad, Timeout) override {
    if (!scope_.listens_at(pad)) return no_listener("clearing", pad);
    scope_.device_clear();
    return Status::ok();
  }

  // The time-out is unnamed because nothing here waits on it; only read() turns its time-out into
  // a deadline.
  Status write(int pad, std::span<const std::uint8_t> data, Timeout) override {
    if (!scope_.listens_at(pad)) return no_listener("writing to", pad);
    scope_.receive(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return Status::ok();
  }

  Status read(int pad, std::span<std::uint8_t> buffer, Timeout timeout, std::size_t* count,
              bool* end) override {
    *count = 0;
    *end = false;
    const std::string what = "reading from the instrument at address " + std::to_string(pad);
    // A write can tell that no device listens, but a reader on a GPIB bus only sees that no bytes
    // come, so a wrong address is a time-out here and not no_listener().
    if (!scope_.listens_at(pad)) return Status::timeout(what, "no device answered at that address");
    using Stop = sim::InProcessRead::Stop;
    const sim::InProcessRead r = sim::read_in_process(scope_, buffer, deadline_after(timeout),
                                                      /*hand_over_partial=*/true);
    *count = r.count;
    // *count is set before the outcome is sorted, so a failed read still tells how many bytes
    // came: 5 bytes and then the deadline give *count 5 with a time-out status.
    switch (r.stop) {
      case Stop::kEnd:
        *end = true;
        return Status::ok();
      // *end stays false, which tells the caller to read again for the same message.
      case Stop::kFull:
      case Stop::kPartial:
        return Status::ok();  // the rest follows
      case Stop::kDeadline:
        return Status::timeout(what, "no end of message within the time-out");
      case Stop::kTerminated:
        return stop_status(what);
      case Stop::kNothing:
        return Status::timeout(
            what, r.count > 0 ? "the message did not end" : "the instrument sent nothing");
      case Stop::kStopped:
        break;
    }
    return Status::timeout(what, "the scope stopped before the end of its message");
  }

  std::size_t preferred_block_size() const override { return std::size_t{256} * 1024; }
  Status listen_only() override {
    return cannot_listen("the built-in simulated scope (sim), which has no front panel,");
  }

 private:
  static Status no_listener(const char* doing, int pad) {
    return Status::no_listener(
        std::string(doing) + " the instrument at address " + std::to_string(pad),
        "no device listens at that address");
  }

  SimScope scope_;
};

}  // namespace

// *driver is assigned only once the settings parse; on failure it keeps what it held.
Status make_sim_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver) {
  SimSettings settings;
  Status s = parse_sim_settings(uri, &settings);
  if (!s.is_ok()) return s;
  *driver = std::make_unique<BusDriver>(std::make_unique<SimBus>(std::move(settings)));
  return Status::ok();
}

}  // namespace harkopix::gpib
