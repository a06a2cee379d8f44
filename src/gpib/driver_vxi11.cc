// The vxi11 back end: a VXI-11 LAN/GPIB gateway ("vxi11://host/gpib0": device N is the link
// "gpib0,N") or an instrument that speaks VXI-11 itself ("vxi11://host/inst0": one link, the
// GPIB address is not used), over one core channel. The portmapper on port 111 is asked for
// the core channel's port unless the URI gives one.
//
// Links are made when an address is first used and kept per address until the bus goes away,
// which destroys them. When the connection breaks, the operation under way fails and the next
// one connects anew. No call waits longer than about a second inside the server: a long
// device time-out is spent in a series of calls, so that a request to end the program is seen.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <rpc/rpc.h>  // before the other rpc headers, which need its types
//
#include <rpc/pmap_prot.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "base/ascii_case.h"
#include "base/posix_error.h"
#include "base/stop_request.h"
#include "gpib/bus_driver.h"
#include "gpib/driver_factory.h"
#include "gpib/vxi11_reply.h"
#include "gpib/vxi11_rpc.h"

namespace harkopix::gpib {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest io_timeout of one call; longer waits are a series of calls.
constexpr milliseconds kSlice{1000};
// What an RPC may take beyond the io_timeout it carries before the server counts as gone.
constexpr milliseconds kRpcMargin{10000};
// Connecting, the portmapper, create_link and destroy_link.
constexpr milliseconds kSetupTimeout{5000};
// Record buffers of the RPC client (libtirpc caps them at 256 KiB).
constexpr u_int kRecordBuffer = 256u << 10;
// Block size of the read-to-file operation: each device_read asks for this much.
constexpr std::size_t kBlock = 4u << 20;

// Writing to a connection the server has closed raises SIGPIPE inside libtirpc; the guard
// keeps it from ending the program: blocked for the call, and consumed if it came.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

std::string error_words(long code) {
  const char* text = vxi11::error_text(code);
  return "error " + std::to_string(code) + (*text ? std::string(": ") + text : std::string());
}

// A VXI-11 error code as a Status.
Status device_error(const std::string& what, long code) {
  const std::string detail = "the gateway answered " + error_words(code);
  switch (code) {
    case vxi11::kErrIoTimeout:
      return Status::timeout(what, "no end of message within the time-out");
    case vxi11::kErrNotAccessible:
    case vxi11::kErrInvalidAddress:
      return Status::no_listener(what, "no device at that address (" + error_words(code) + ")");
    case vxi11::kErrSyntax:
    case vxi11::kErrParameter:
      return Status::invalid(what, detail);
    case vxi11::kErrLocked:
    case vxi11::kErrNoResources:
      return Status::unavailable(what, detail);
    case vxi11::kErrAbort:
      return Status::aborted(what, detail);
    default:
      return Status::io_error(what, detail);
  }
}

class Vxi11Bus : public Bus {
 public:
  Vxi11Bus(std::string uri, std::string host, std::optional<int> port, std::string interface,
           bool instrument)
      : uri_(std::move(uri)),
        host_(std::move(host)),
        port_(port),
        interface_(std::move(interface)),
        instrument_(instrument) {}
  ~Vxi11Bus() override;

  Status open() override;
  Status interface_clear() override;
  Status device_clear(int pad, Timeout timeout) override;
  Status write(int pad, std::span<const std::uint8_t> data, Timeout timeout) override;
  Status read(int pad, std::span<std::uint8_t> buffer, Timeout timeout, std::size_t* count,
              bool* end) override;
  std::size_t preferred_block_size() const override { return kBlock; }

 private:
  struct Link {
    Device_Link lid = 0;
    std::size_t max_recv = 1024;
  };

  // The portmapper (unless the URI gave the port) and the core channel at address_.
  Status connect_core();
  Status connect_to(int port, int* fd);
  Status ask_portmapper(int* port);
  CLIENT* client_on(int fd, rpcprog_t program, rpcvers_t version);
  // One call on the core channel; a failed call says why in words.
  Status call(const std::string& what, rpcproc_t proc, xdrproc_t args, void* arg, xdrproc_t res,
              void* result, milliseconds rpc_timeout);
  Status link_for(const std::string& device, Link** link);
  Status device_link(int pad, Link** link) {
    return link_for(instrument_ ? interface_ : interface_ + "," + std::to_string(pad), link);
  }

  const std::string uri_, host_;
  const std::optional<int> port_;
  const std::string interface_;  // "gpib0", or "inst0" for an instrument
  const bool instrument_;
  sockaddr_storage address_{};  // the host, port not set
  socklen_t address_len_ = 0;
  CLIENT* core_ = nullptr;
  Status lost_;  // set when the connection broke; the next link_for() connects anew
  std::map<std::string, Link> links_;
};

Vxi11Bus::~Vxi11Bus() {
  if (!core_) return;
  if (lost_.is_ok()) {
    for (auto& [name, link] : links_) {
      Device_Error result{};
      call("closing the link to " + name, vxi11::kDestroyLink, vxi11::xdr_proc(xdr_Device_Link),
           &link.lid, vxi11::xdr_proc(xdr_Device_Error), &result, kSetupTimeout);
    }
  }
  clnt_destroy(core_);
}

// A TCP connection to the host at `port`, within kSetupTimeout.
Status Vxi11Bus::connect_to(int port, int* out) {
  sockaddr_storage addr = address_;
  if (addr.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<std::uint16_t>(port));
  else
    reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<std::uint16_t>(port));
  const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return posix_error(uri_);
  int err = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), address_len_) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      // A signal (a new window size, a break) cuts the wait short but does not end it.
      const auto deadline = Clock::now() + kSetupTimeout;
      pollfd p{fd, POLLOUT, 0};
      int n = 0;
      do {
        if (stop_requested()) {
          close(fd);
          return stop_status(uri_);
        }
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        n = poll(&p, 1, static_cast<int>(std::max(left, milliseconds(0)).count()));
      } while (n < 0 && errno == EINTR);
      socklen_t len = sizeof err;
      if (n == 0)
        err = ETIMEDOUT;
      else if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    }
  }
  if (err != 0) {
    close(fd);
    return Status::with_code(posix_error("", err).code(), uri_, ascii_lower(std::strerror(err)));
  }
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = fd;
  return Status::ok();
}

CLIENT* Vxi11Bus::client_on(int fd, rpcprog_t program, rpcvers_t version) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  netbuf remote{len, len, &addr};
  CLIENT* c = clnt_vc_create(fd, &remote, program, version, kRecordBuffer, kRecordBuffer);
  if (!c) {
    close(fd);
    return nullptr;
  }
  clnt_control(c, CLSET_FD_CLOSE, nullptr);  // clnt_destroy closes the socket
  return c;
}

// Asks the portmapper (version 2, over TCP) for the core channel's TCP port.
Status Vxi11Bus::ask_portmapper(int* port) {
  const std::string nobody = "the portmapper at " + host_ + " did not answer";
  int fd = -1;
  Status s = connect_to(PMAPPORT, &fd);
  if (!s.is_ok()) return Status::unavailable(uri_, nobody + " (" + s.detail() + ")");
  CLIENT* pm = client_on(fd, PMAPPROG, PMAPVERS);
  if (!pm) return Status::unavailable(uri_, nobody);
  pmap query{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
  u_long answer = 0;
  timeval tv{kSetupTimeout.count() / 1000, 0};
  enum clnt_stat st;
  {
    SigpipeGuard guard;
    st = clnt_call(pm, PMAPPROC_GETPORT, vxi11::xdr_proc(xdr_pmap), reinterpret_cast<char*>(&query),
                   vxi11::xdr_proc(xdr_u_long), reinterpret_cast<char*>(&answer), tv);
  }
  clnt_destroy(pm);
  if (st != RPC_SUCCESS)
    return Status::unavailable(uri_, nobody + " (" + ascii_lower(clnt_sperrno(st)) + ")");
  if (answer == 0 || answer > 65535)
    return Status::unavailable(uri_, "the portmapper at " + host_ +
                                         " knows no VXI-11 server (no entry for program 0x0607AF)");
  *port = static_cast<int>(answer);
  return Status::ok();
}

Status Vxi11Bus::open() {
  if (core_) return Status::ok();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host_.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found)
    return Status::unavailable(
        uri_, "the host " + host_ + " is not known (" + ascii_lower(gai_strerror(rc)) + ")");
  // Each address of the host in turn ("localhost" may be ::1 before 127.0.0.1); the first
  // one's failure is the one reported.
  Status first;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    std::memcpy(&address_, a->ai_addr, a->ai_addrlen);
    address_len_ = a->ai_addrlen;
    Status s = connect_core();
    if (s.is_ok()) {
      first = s;
      break;
    }
    if (a == found) first = s;
  }
  freeaddrinfo(found);
  return first;
}

Status Vxi11Bus::connect_core() {
  int port = 0;
  if (port_) {
    port = *port_;
  } else {
    Status s = ask_portmapper(&port);
    if (!s.is_ok()) return s;
  }
  int fd = -1;
  Status s = connect_to(port, &fd);
  if (!s.is_ok()) {
    if (!port_)
      return Status::with_code(
          s.code(), uri_,
          s.detail() + " at port " + std::to_string(port) + " (from the portmapper)");
    return s;
  }
  core_ = client_on(fd, DEVICE_CORE, DEVICE_CORE_VERSION);
  if (!core_) return Status::unavailable(uri_, "no RPC client could be made for the connection");
  lost_ = Status::ok();
  return Status::ok();
}

Status Vxi11Bus::call(const std::string& what, rpcproc_t proc, xdrproc_t args, void* arg,
                      xdrproc_t res, void* result, milliseconds rpc_timeout) {
  if (!core_) return Status::unavailable(what, "the gateway is not connected");
  if (!lost_.is_ok()) return lost_.within(what);
  timeval tv{static_cast<time_t>(rpc_timeout.count() / 1000),
             static_cast<suseconds_t>(rpc_timeout.count() % 1000 * 1000)};
  clnt_control(core_, CLSET_TIMEOUT, reinterpret_cast<char*>(&tv));
  enum clnt_stat st;
  {
    SigpipeGuard guard;
    st = clnt_call(core_, proc, args, static_cast<char*>(arg), res, static_cast<char*>(result), tv);
  }
  switch (st) {
    case RPC_SUCCESS:
      return Status::ok();
    case RPC_TIMEDOUT:
      return Status::timeout(what, "the gateway " + host_ + " did not answer within " +
                                       std::to_string(rpc_timeout.count() / 1000) + " s");
    case RPC_CANTSEND:
    case RPC_CANTRECV:
      lost_ = Status::aborted(uri_, "the connection to the gateway was lost");
      return lost_.within(what);
    default:
      return Status::io_error(what, "the gateway's answer: " + ascii_lower(clnt_sperrno(st)));
  }
}

Status Vxi11Bus::link_for(const std::string& device, Link** out) {
  if (!core_ || !lost_.is_ok()) {
    // The connection broke earlier (the gateway restarted, say): a new one, with new links.
    if (core_) clnt_destroy(core_);
    core_ = nullptr;
    links_.clear();
    Status s = open();
    if (!s.is_ok()) return s;
  }
  auto it = links_.find(device);
  if (it != links_.end()) {
    *out = &it->second;
    return Status::ok();
  }
  const std::string what = "linking to " + device;
  Create_LinkParms p{};
  p.clientId = static_cast<long>(getpid());
  p.lockDevice = FALSE;
  p.lock_timeout = 0;
  p.device = const_cast<char*>(device.c_str());
  Create_LinkResp r{};
  Status s = call(what, vxi11::kCreateLink, vxi11::xdr_proc(xdr_Create_LinkParms), &p,
                  vxi11::xdr_proc(xdr_Create_LinkResp), &r, kSetupTimeout);
  if (!s.is_ok()) return s;
  if (r.error != vxi11::kErrNone) {
    Status e = device_error(what, r.error);
    const std::string refused =
        "the gateway refused the link to " + device + " (" + error_words(r.error) + ")";
    return Status::with_code(
        e.code() == Status::Code::kTimeout ? Status::Code::kUnavailable : e.code(), uri_, refused);
  }
  Link link;
  link.lid = r.lid;
  link.max_recv = std::max<std::size_t>(r.maxRecvSize, 1024);
  *out = &links_.emplace(device, link).first->second;
  return Status::ok();
}

// The io_timeout of the next call: what is left of the wait, at most kSlice.
milliseconds slice(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return kSlice;
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  return std::clamp(left, milliseconds(0), kSlice);
}

Status Vxi11Bus::interface_clear() {
  if (instrument_) return Status::ok();  // an instrument of its own has no bus to clear
  Link* link = nullptr;
  Status s = link_for(interface_, &link);
  if (!s.is_ok()) return s;
  Device_DocmdParms p{};
  p.lid = link->lid;
  p.io_timeout = static_cast<u_long>(kSlice.count());
  p.cmd = vxi11::kCmdInterfaceClear;
  p.network_order = FALSE;
  p.datasize = 0;
  Device_DocmdResp r{};
  s = call("interface clear", vxi11::kDeviceDocmd, vxi11::xdr_proc(xdr_Device_DocmdParms), &p,
           vxi11::xdr_proc(xdr_Device_DocmdResp), &r, kSlice + kRpcMargin);
  const long error = r.error;
  xdr_free(vxi11::xdr_proc(xdr_Device_DocmdResp), reinterpret_cast<char*>(&r));
  if (!s.is_ok()) return s;
  return error == vxi11::kErrNone ? Status::ok() : device_error("interface clear", error);
}

Status Vxi11Bus::device_clear(int pad, Timeout timeout) {
  const std::string what = "clearing the instrument at address " + std::to_string(pad);
  Link* link = nullptr;
  Status s = device_link(pad, &link);
  if (!s.is_ok()) return s;
  const auto deadline = deadline_after(timeout);
  for (;;) {
    Device_GenericParms p{link->lid, 0, 0, static_cast<u_long>(slice(deadline).count())};
    Device_Error r{};
    s = call(what, vxi11::kDeviceClear, vxi11::xdr_proc(xdr_Device_GenericParms), &p,
             vxi11::xdr_proc(xdr_Device_Error), &r, slice(deadline) + kRpcMargin);
    if (!s.is_ok()) return s;
    if (r.error == vxi11::kErrIoTimeout && Clock::now() < deadline && !stop_requested()) continue;
    return r.error == vxi11::kErrNone ? Status::ok() : device_error(what, r.error);
  }
}

Status Vxi11Bus::write(int pad, std::span<const std::uint8_t> data, Timeout timeout) {
  const std::string what = "writing to the instrument at address " + std::to_string(pad);
  Link* link = nullptr;
  Status s = device_link(pad, &link);
  if (!s.is_ok()) return s;
  const auto deadline = deadline_after(timeout);
  std::size_t sent = 0;
  do {
    if (stop_requested()) return stop_status(what);
    const std::size_t piece = std::min(data.size() - sent, link->max_recv);
    const bool last = sent + piece == data.size();
    const milliseconds io = slice(deadline);
    Device_WriteParms p{};
    p.lid = link->lid;
    p.io_timeout = static_cast<u_long>(io.count());
    p.flags = last ? vxi11::kFlagEnd : 0;
    p.data.data_len = static_cast<u_int>(piece);
    p.data.data_val = const_cast<char*>(reinterpret_cast<const char*>(data.data() + sent));
    Device_WriteResp r{};
    s = call(what, vxi11::kDeviceWrite, vxi11::xdr_proc(xdr_Device_WriteParms), &p,
             vxi11::xdr_proc(xdr_Device_WriteResp), &r, io + kRpcMargin);
    if (!s.is_ok()) return s;
    sent += std::min<std::size_t>(r.size, piece);
    if (r.error == vxi11::kErrIoTimeout && Clock::now() < deadline) continue;
    if (r.error != vxi11::kErrNone) return device_error(what, r.error);
  } while (sent < data.size());
  return Status::ok();
}

Status Vxi11Bus::read(int pad, std::span<std::uint8_t> buffer, Timeout timeout, std::size_t* count,
                      bool* end) {
  *count = 0;
  *end = false;
  const std::string what = "reading from the instrument at address " + std::to_string(pad);
  Link* link = nullptr;
  Status s = device_link(pad, &link);
  if (!s.is_ok()) return s;
  const auto deadline = deadline_after(timeout);
  while (*count < buffer.size()) {
    if (stop_requested()) return stop_status(what);
    const milliseconds io = slice(deadline);
    const auto room = static_cast<u_int>(std::min<std::size_t>(buffer.size() - *count, 1u << 30));
    Device_ReadParms p{};
    p.lid = link->lid;
    p.requestSize = room;
    p.io_timeout = static_cast<u_long>(io.count());
    vxi11::ReadInto r{buffer.data() + *count, room};
    s = call(what, vxi11::kDeviceRead, vxi11::xdr_proc(xdr_Device_ReadParms), &p,
             vxi11::xdr_proc(vxi11::xdr_read_into), &r, io + kRpcMargin);
    if (!s.is_ok()) return s;
    *count += r.count;
    if (r.error == vxi11::kErrNone) {
      if (r.reason & vxi11::kReasonEnd) {
        *end = true;
        return Status::ok();
      }
      if (r.count > 0) return Status::ok();  // the rest follows in the next read
      continue;                              // reason 0: read again
    }
    if (r.error != vxi11::kErrIoTimeout) return device_error(what, r.error);
    if (Clock::now() >= deadline) return device_error(what, r.error);
    if (r.count > 0) return Status::ok();
  }
  return Status::ok();
}

}  // namespace

Status make_vxi11_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver) {
  const std::string where = uri.context();
  if (!uri.has_authority || uri.host.empty())
    return Status::invalid(where, "vxi11 needs a host: vxi11://host/gpib0");
  Status s = check_option_names(uri, {});
  if (!s.is_ok()) return s;
  std::string name = uri.path;
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  name = ascii_lower(name);
  const auto numbered = [&name](std::string_view prefix) {
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
  };
  if (name.empty())
    return Status::invalid(where,
                           "no device after the host: vxi11://host/gpib0 for a gateway, "
                           "vxi11://host/inst0 for an instrument");
  const bool instrument = numbered("inst");
  if (!instrument && !numbered("gpib"))
    return Status::invalid(where, "\"" + uri.path +
                                      "\" is neither a gateway's interface (gpib0) nor an "
                                      "instrument (inst0)");
  if (uri.port && (*uri.port < 1 || *uri.port > 65535))
    return Status::invalid(where, "port " + std::to_string(*uri.port) + " is not 1 to 65535");
  *driver = std::make_unique<BusDriver>(
      std::make_unique<Vxi11Bus>(uri.text, uri.host, uri.port, name, instrument));
  return Status::ok();
}

}  // namespace harkopix::gpib
