// BusDriver: NI-488 descriptors and status words over a Bus. "GPIB0" is the board (descriptor
// 0) and opens the bus on first use; "DEVn" (n from 1 to 30, as IBCONF names them) is a device
// at primary address n, each find giving a new descriptor. A device starts with time-out T10s,
// as IBCONF's default. Names are matched without regard to case.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "gpib/bus.h"
#include "gpib/driver.h"

namespace harkopix::gpib {

class BusDriver : public Driver {
 public:
  explicit BusDriver(std::unique_ptr<Bus> bus);

  int find(std::string_view name, IbResult& result) override;
  IbResult sic(int board) override;
  IbResult tmo(int ud, int code) override;
  IbResult clr(int ud) override;
  IbResult pad(int ud, int address) override;
  IbResult wrt(int ud, std::span<const std::uint8_t> data) override;
  IbResult rd(int ud, std::span<std::uint8_t> buffer) override;
  IbResult rd_expecting(int ud, std::span<std::uint8_t> buffer, std::uint64_t bytes_left) override;
  IbResult lock(int ud, std::chrono::milliseconds wait) override;
  IbResult unlock(int ud) override;
  std::size_t preferred_block_size() const override { return bus_->preferred_block_size(); }
  bool reads_end_with_the_message() const override { return bus_->reads_end_with_the_message(); }
  Reach reach() const override { return bus_->reach(); }
  void set_trace(BusTrace* trace) override { bus_->set_trace(trace); }
  Status listen_only() override { return bus_->listen_only(); }
  IbResult receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                   std::optional<std::uint64_t> bytes_left) override;

 private:
  struct Device {
    int pad;
    int timeout_code;
  };
  Device* device(int ud);
  Status ensure_open();
  IbResult read(int ud, std::span<std::uint8_t> buffer, std::optional<std::uint64_t> bytes_left);

  std::unique_ptr<Bus> bus_;
  bool open_ = false;
  std::vector<Device> devices_;  // descriptor ud is devices_[ud - 1]
};

// The NI-488 result of a bus operation: CMPL, or ERR with the iberr that fits the Status code
// (kTimeout gives TIMO and EABO, kNoListener ENOL, kInvalid EARG, others EDVR).
IbResult result_from(const Status& status, long count, bool end);

}  // namespace harkopix::gpib
