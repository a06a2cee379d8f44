/*
 * Refuses each request to start a VXI-11 server with an unavailable status, ignoring its arguments
 * and the output pointer.
 */
#include "sim/scope_server.h"

namespace harkopix::sim {

Status start_vxi11(const ServerConfig&, int, bool, int, std::unique_ptr<ScopeServer>*) {
  return Status::unavailable("VXI-11 server", "not built into this program yet");
}

}  // namespace harkopix::sim
