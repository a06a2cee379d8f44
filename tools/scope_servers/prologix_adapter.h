// PrologixAdapter: an emulated Prologix controller in controller mode on the ScopeBus that
// every server of harkopix-scope shares, serving one connection (a TCP socket or a
// pseudo-terminal's master side). It
// takes the ++ commands a host uses (ver, mode, addr, auto, eoi, eos, eot_enable, eot_char,
// read [eoi|N], read_tmo_ms, clr, ifc, spoll; any other is ignored, as the adapter does), hands
// each unescaped data line to the scope as one message when the scope listens at the address, and
// streams replies as a real adapter does: until EOI (then the eot byte when enabled) or until
// read_tmo_ms passes with no byte from the device, sending nothing on a time-out. Each message,
// read, device clear and interface clear goes to the bus log; an interface clear leaves the
// scope talking, a device clear (++clr) stops it.
// One object per connection, used by one thread; the bus is shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/prologix_protocol.h"
#include "scope_servers/scope_bus.h"
#include "sim/sim_scope.h"

namespace harkopix::servers {

inline constexpr const char* kPrologixUsbVersion = "Prologix GPIB-USB Controller version 6.101";
inline constexpr const char* kPrologixEthernetVersion =
    "Prologix GPIB-ETHERNET Controller version 01.06.06.00";

class PrologixAdapter {
 public:
  PrologixAdapter(ScopeBus* bus, std::string version);

  enum class End {
    kPeerGone,  // the host closed the connection (or the pseudo-terminal)
    kDropped,   // the scope's drop fault: the caller closes the connection
    kStopped,   // stop_fd became readable
  };
  // Serves the non-blocking descriptor `fd` until one of the ends above.
  End serve(int fd, int stop_fd);

 private:
  enum class Flow { kGoOn, kPeerGone, kDropped, kStopped };
  enum class ReadMode { kEoi, kUntilChar, kUntilTimeout };

  Flow line(const prologix::LineSplitter::Line& line);
  Flow command(const std::string& text);
  Flow read(ReadMode mode, std::uint8_t until);
  Flow serial_poll(const std::string& args);
  Flow reply(const std::string& text);
  Flow send_all(const std::uint8_t* data, std::size_t size);
  // Waits until `until` unless told to stop.
  Flow pause_until(sim::SimScope::Clock::time_point until);

  ScopeBus* bus_;
  std::string version_;
  int fd_ = -1;
  int stop_fd_ = -1;
  prologix::LineSplitter splitter_;
  std::vector<std::uint8_t> chunk_;
  // The adapter's settings, as after power-on.
  int mode_ = 1;
  int addr_ = 1;
  int auto_ = 0;
  int eoi_ = 1;
  int eos_ = 0;
  int eot_enable_ = 0;
  int eot_char_ = 0;
  int read_tmo_ms_ = 500;
};

}  // namespace harkopix::servers
