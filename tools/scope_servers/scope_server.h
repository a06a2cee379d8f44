// The simulated scope served to the real back ends by harkopix-scope: Prologix emulation on a
// pseudo-terminal and on TCP, VXI-11 over ONC RPC, and the scope's own RS-232 port on a
// pseudo-terminal. Each server runs on threads of its own
// from start until stop() (or its destruction). Every connection and link reaches the same
// scopes, one per primary address, on the ScopeBus the servers share (scope_bus.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/status.h"
#include "scope_servers/scope_bus.h"
#include "sim/front_panel.h"
#include "sim/sim_options.h"

namespace harkopix::servers {

struct ServerConfig {
  std::string bind_address = "127.0.0.1";  // loopback unless told otherwise
  sim::SimOptions scope;
  // The bus the servers share; a server started without one makes its own from `scope`.
  std::shared_ptr<ScopeBus> bus;
  // The ScopeBus a server reaches: `bus`, else a bus of its own.
  std::shared_ptr<ScopeBus> bus_or_own() const {
    return bus ? bus : std::make_shared<ScopeBus>(scope);
  }
  // The front panel of the scope at panel_pad(): its queued hardcopies go out on the hardcopy
  // port (the RS-232 pseudo-terminal, or as talker to a listen-only Prologix adapter).
  std::shared_ptr<sim::FrontPanel> front_panel = std::make_shared<sim::FrontPanel>();
  // The VXI-11 server's maxRecvSize: the longest device_write it takes (at least 1024).
  std::size_t vxi11_max_recv = 1u << 20;
};

// The address of the scope whose front panel and RS-232 port harkopix-scope serves: the one
// pad= gives, else 1. It is the same scope the GPIB servers reach at that address.
inline int panel_pad(const sim::SimOptions& options) { return options.pad.value_or(1); }

// A press of that scope's HARDCOPY button: queues a hardcopy with its settings of this moment.
// False when the front panel's queue is full.
inline bool press_hardcopy(const ServerConfig& config) {
  const sim::HardcopySettings settings =
      config.bus_or_own()->hold(panel_pad(config.scope))->hardcopy_settings();
  return config.front_panel->press(settings);
}

class ScopeServer {
 public:
  virtual ~ScopeServer() = default;
  // One line for the user and for test scripts, e.g. "prologix-pty /dev/pts/7",
  // "prologix-tcp 127.0.0.1:1234", "vxi11 127.0.0.1:40123".
  virtual std::string describe() const = 0;
  // Stops accepting, closes every connection, unregisters from the portmapper. Idempotent.
  virtual void stop() = 0;
};

// port 0 picks a free port (describe() tells which).
Status start_prologix_tcp(const ServerConfig& config, int port,
                          std::unique_ptr<ScopeServer>* server);
Status start_prologix_pty(const ServerConfig& config, std::unique_ptr<ScopeServer>* server);
// The RS-232 port of the scope at panel_pad() on a pseudo-terminal ("serial-pty /dev/pts/N"),
// where the front panel's hardcopies go out (serial_server.cc).
Status start_serial_pty(const ServerConfig& config, std::unique_ptr<ScopeServer>* server);
// Registers with the system's portmapper when one runs; with own_portmapper it answers
// port-mapper look-ups itself on portmapper_port (111 normally) instead.
Status start_vxi11(const ServerConfig& config, int port, bool own_portmapper, int portmapper_port,
                   std::unique_ptr<ScopeServer>* server);

}  // namespace harkopix::servers
