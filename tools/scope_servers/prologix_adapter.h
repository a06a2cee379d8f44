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
//
// In device mode listening to all (`++mode 0`, `++lon 1`) it takes no data and no read: the
// scope at the front panel's address talks on its own, sending each hardcopy its front panel
// queued (front_panel.h) as it comes, paced as ever. A Prologix adapter appends the eot byte on
// EOI there when enabled; an AR488 (Talker::marks_end false) passes the bytes on bare.
// One object per connection, used by one thread; the bus is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/prologix_protocol.h"
#include "scope_servers/scope_bus.h"
#include "sim/front_panel.h"
#include "sim/sim_scope.h"

namespace harkopix::servers {

inline constexpr const char* kPrologixUsbVersion = "Prologix GPIB-USB Controller version 6.101";
inline constexpr const char* kPrologixEthernetVersion =
    "Prologix GPIB-ETHERNET Controller version 01.06.06.00";
inline constexpr const char* kAr488Version = "AR488 GPIB controller, ver. 0.53.04, 08/02/2025";

// The scope that talks to an adapter in listen-only mode: whose front panel, at which address,
// and whether the adapter marks EOI with its eot byte there.
struct Talker {
  std::shared_ptr<sim::FrontPanel> panel;  // none: nobody talks
  int pad = 1;
  bool marks_end = true;
};

class PrologixAdapter {
 public:
  PrologixAdapter(ScopeBus* bus, std::string version, Talker talker = {});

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
  // Listen-only: what the talker has for us now, sent on; kGoOn when nothing more is due yet.
  Flow pass_on_talk();
  bool listening_to_all() const { return mode_ == 0 && lon_ == 1; }
  // Waits until `until` unless told to stop.
  Flow pause_until(sim::SimScope::Clock::time_point until);

  ScopeBus* bus_;
  std::string version_;
  Talker talker_;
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
  int lon_ = 0;
};

}  // namespace harkopix::servers
