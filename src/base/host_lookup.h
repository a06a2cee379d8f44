// Looking a host name up (getaddrinfo) within a deadline and with an ear for stop requests
// (base/stop_request.h). The resolver cannot be told to give up, and it waits out a name
// server that does not answer for as long as its own time-outs say, whatever signal comes:
// so the lookup runs on a thread of its own, which blocks every signal, and when the wait
// gives up it is left to finish there and its answer is dropped. An address written out
// (127.0.0.1, ::1) is read at once, on the caller's thread, without the resolver. Thread-safe.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"

namespace harkopix {

struct HostAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Fills *found with the host's addresses for TCP, in the resolver's order; returns 0 or
// getaddrinfo's error code.
using Resolver = std::function<int(const std::string& host, std::vector<HostAddress>* found)>;
int resolve_with_getaddrinfo(const std::string& host, std::vector<HostAddress>* found);

// The addresses of `host`, at least one. Fails under `context` with kUnavailable ("the host
// NAME is not known (...)") when the resolver finds none or gives no answer within `budget`,
// and with the stop status when a stop is requested first; *found is untouched then.
Status look_up_host(const std::string& context, const std::string& host,
                    std::chrono::milliseconds budget, std::vector<HostAddress>* found,
                    const Resolver& resolve = resolve_with_getaddrinfo);

}  // namespace harkopix
