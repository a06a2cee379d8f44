// The simulated scope served to the real back ends by harkopix-scope: Prologix emulation on a
// pseudo-terminal and on TCP, and VXI-11 over ONC RPC. Each server runs on threads of its own
// from start until stop() (or its destruction). Every connection and link reaches the same
// scopes, one per primary address, on the ScopeBus the servers share (scope_bus.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "scope_servers/scope_bus.h"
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
  // The VXI-11 server's maxRecvSize: the longest device_write it takes (at least 1024).
  std::size_t vxi11_max_recv = 1u << 20;
};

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
struct Vxi11Options {
  int port = 0;  // of the core channel; 0 picks a free one
  // Port-mapper look-ups answered by the server itself on this port (111 normally).
  std::optional<int> own_portmapper;
  // Whether the server registers with the portmapper on 127.0.0.1:`portmapper` (111: the
  // system's, rpcbind) while it runs. kRegister refuses (kUnavailable, saying whose port is
  // mapped) when a mapping for VXI-11 is there already; kReplace takes that mapping over. The
  // mapping goes at the stop, unless another server has taken it over since.
  enum class Registration { kNone, kRegister, kReplace } registration = Registration::kNone;
  int portmapper = 111;
};
// Several may run in one process, each with connections of its own on threads of their own.
Status start_vxi11(const ServerConfig& config, const Vxi11Options& options,
                   std::unique_ptr<ScopeServer>* server);

}  // namespace harkopix::servers
