/*
 * Both starters return an unavailable status at once and leave the output pointer as the caller
 * set it.
 */
#include "sim/scope_server.h"

namespace harkopix::sim {

Status start_prologix_tcp(const ServerConfig&, int, std::unique_ptr<ScopeServer>*) {
  return Status::unavailable("Prologix emulation", "not built into this program yet");
}

Status start_prologix_pty(const ServerConfig&, std::unique_ptr<ScopeServer>*) {
  return Status::unavailable("Prologix emulation", "not built into this program yet");
}

}  // namespace harkopix::sim
