#include "base/host_lookup.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/ascii_case.h"
#include "base/seconds_text.h"
#include "base/stop_request.h"
#include "base/thread_without_signals.h"

namespace harkopix {
namespace {

// Every failure of a lookup says what to do about it.
constexpr const char* kWhatToDo = "; check the name and the name service, or give the IP address";

// How often the wait looks for a stop request.
constexpr std::chrono::milliseconds kLook{50};

// What the lookup thread and the waiting one share; the last of them to let go frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int code = 0;
  std::vector<HostAddress> found;
};

}  // namespace

namespace {

// getaddrinfo with these flags, for TCP; its addresses appended to *found.
int addresses_of(const std::string& host, int flags, std::vector<HostAddress>* found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code != 0) return code;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    HostAddress h;
    std::memcpy(&h.address, a->ai_addr, a->ai_addrlen);
    h.length = a->ai_addrlen;
    found->push_back(h);
  }
  freeaddrinfo(list);
  return 0;
}

}  // namespace

int resolve_with_getaddrinfo(const std::string& host, std::vector<HostAddress>* found) {
  return addresses_of(host, 0, found);
}

Status look_up_host(const std::string& context, const std::string& host,
                    std::chrono::milliseconds budget, std::vector<HostAddress>* found,
                    const Resolver& resolve) {
  // An address written out (127.0.0.1, ::1) asks no name service: it is read here at once.
  std::vector<HostAddress> numeric;
  if (addresses_of(host, AI_NUMERICHOST, &numeric) == 0 && !numeric.empty()) {
    *found = std::move(numeric);
    return Status::ok();
  }
  auto lookup = std::make_shared<Lookup>();
  thread_without_signals([lookup, host, resolve] {
    std::vector<HostAddress> addresses;
    const int code = resolve(host, &addresses);
    std::lock_guard lock(lookup->mutex);
    lookup->code = code;
    lookup->found = std::move(addresses);
    lookup->done = true;
    lookup->finished.notify_one();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::unique_lock lock(lookup->mutex);
  while (!lookup->done) {
    if (stop_requested()) return stop_status(context);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return Status::unavailable(context, "the host " + host +
                                              " is not known (no answer from the name service "
                                              "within " +
                                              seconds_text(budget) + ")" + kWhatToDo);
    lookup->finished.wait_until(
        lock, std::min<std::chrono::steady_clock::time_point>(deadline, now + kLook));
  }
  if (lookup->code != 0)
    return Status::unavailable(context, "the host " + host + " is not known (" +
                                            ascii_lower(gai_strerror(lookup->code)) + ")" +
                                            kWhatToDo);
  if (lookup->found.empty())
    return Status::unavailable(context,
                               "the host " + host + " is not known (no address)" + kWhatToDo);
  *found = std::move(lookup->found);
  return Status::ok();
}

}  // namespace harkopix
