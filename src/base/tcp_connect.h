// Opening a TCP connection to a controller or a gateway. The host is looked up first
// (host_lookup.h), then each of its addresses is tried in turn, in the resolver's order, with a
// non-blocking connect that has a budget of its own. The waits go on through signals and give
// up within a tenth of a second of a request to stop (stop_request.h: stop_requested()). The
// socket is made close-on-exec, and once connected TCP_NODELAY is set, since every back end
// sends short commands and waits for their answers.
//
// A failure is told under the caller's context in one wording for each cause:
//   kUnavailable  "connection refused", "host unreachable",
//                 "the host NAME is not known (...)" (from the lookup)
//   kTimeout      "no answer (connection timed out)"
//   kAborted      the stop status ("the program was told to end", "stopped by Ctrl-C")
// and any other errno as posix_words() says it. Of several addresses that all fail, the first
// one's failure is reported. Thread-safe; the caller owns the descriptor it gets.
#pragma once

#include <chrono>
#include <string>

#include "base/host_lookup.h"
#include "base/status.h"

namespace harkopix {

enum class TcpMode { kNonBlocking, kBlocking };

struct TcpLimits {
  std::chrono::milliseconds lookup;   // the host lookup, in all
  std::chrono::milliseconds connect;  // the connect to each address
};

// A connected descriptor in *fd, non-blocking or blocking as `mode` says; *fd is untouched on
// failure, and no descriptor is left open.
Status tcp_connect(const std::string& context, const std::string& host, int port, TcpLimits limits,
                   TcpMode mode, int* fd, const Resolver& resolve = resolve_with_getaddrinfo);

// The same for one address that look_up_host() found (its port is replaced by `port`), within
// `budget`: for a caller that must reach two ports at the same address.
Status tcp_connect_to(const std::string& context, const HostAddress& address, int port,
                      std::chrono::milliseconds budget, TcpMode mode, int* fd);

}  // namespace harkopix
