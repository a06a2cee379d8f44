// A driver over a real back end that records the calls which reach the instrument: "sic",
// "pad 5", "clr", "wrt id?" (each message whole), and with record_locks "lock" and "unlock",
// for tests that check what a flow sends and when.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gpib/driver.h"
#include "gpib/driver_factory.h"
#include "gpib/interface_uri.h"

namespace harkopix::testing {

class Recorder : public gpib::Driver {
 public:
  explicit Recorder(const std::string& uri) {
    gpib::InterfaceUri parsed;
    EXPECT_TRUE(gpib::parse_interface_uri(uri, &parsed).is_ok());
    EXPECT_TRUE(gpib::make_driver(parsed, &inner_).is_ok());
  }
  int find(std::string_view name, gpib::IbResult& r) override { return inner_->find(name, r); }
  gpib::IbResult sic(int board) override {
    calls.push_back("sic");
    return inner_->sic(board);
  }
  gpib::IbResult tmo(int ud, int code) override { return inner_->tmo(ud, code); }
  gpib::IbResult clr(int ud) override {
    ++clears;
    calls.push_back("clr");
    return inner_->clr(ud);
  }
  gpib::IbResult pad(int ud, int address) override {
    calls.push_back("pad " + std::to_string(address));
    return inner_->pad(ud, address);
  }
  gpib::IbResult wrt(int ud, std::span<const std::uint8_t> data) override {
    calls.push_back("wrt " + std::string(data.begin(), data.end()));
    return inner_->wrt(ud, data);
  }
  gpib::IbResult rd(int ud, std::span<std::uint8_t> buffer) override {
    return inner_->rd(ud, buffer);
  }
  gpib::IbResult lock(int ud, std::chrono::milliseconds wait) override {
    if (record_locks) calls.push_back("lock");
    return inner_->lock(ud, wait);
  }
  gpib::IbResult unlock(int ud) override {
    if (record_locks) calls.push_back("unlock");
    return inner_->unlock(ud);
  }
  std::size_t preferred_block_size() const override { return inner_->preferred_block_size(); }
  gpib::Reach reach() const override { return inner_->reach(); }

  int clears = 0;
  bool record_locks = false;
  std::vector<std::string> calls;

 private:
  std::unique_ptr<gpib::Driver> inner_;
};

}  // namespace harkopix::testing
