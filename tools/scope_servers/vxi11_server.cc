// The simulated scope as a VXI-11 server (a LAN/GPIB gateway with the scope behind it, or an
// instrument that speaks VXI-11 itself), over libtirpc's server API.
//
// One thread serves everything: it accepts connections itself (so that it knows every
// transport it must close), polls them together with libtirpc's own descriptors and hands
// each request to svc_getreq_poll(). libtirpc keeps its server state (the program table, the
// descriptor sets) in globals, so one such server runs per process. A device_read that waits
// for the scope holds up the other connections; the simulated bus has one talker anyway.
//
// Devices: "gpib0" is the interface (device_clear and device_docmd interface clear),
// "gpib0,N" and "gpib0,N,S" a device at primary address N, "inst0" the scope as an instrument
// of its own (at the address of the pad= option, else 0, in the bus log). Links reach the
// scopes of the ScopeBus: every link to one address, over any connection, the same scope.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpc.h>
#include <rpc/rpcb_prot.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_error.h"
#include "protocol/vxi11_rpc.h"
#include "scope_servers/scope_server.h"
#include "sim/sim_scope.h"

namespace harkopix::servers {

using sim::Fault;
using sim::SimScope;
namespace {

using namespace vxi11;  // the protocol constants (kErr..., kReason..., kFlag...)

// Largest device_read reply; a larger request gets this much and is asked again.
constexpr std::size_t kMaxReadReply = 16u << 20;
// What a reply that streams from the scope carries at a time from the scope into libtirpc's
// record buffer: small enough to stay in the processor's cache.
constexpr std::size_t kStreamChunk = 64u << 10;
// The least that goes straight into the record buffer; less goes through the chunk.
constexpr std::size_t kInlineLeast = 4u << 10;
// The longest a device_read holds bytes it already has while more trickle in.
constexpr std::chrono::milliseconds kHandOver{50};
// Record buffers of each connection (libtirpc caps them at 256 KiB).
constexpr u_int kRecordBuffer = 256u << 10;

struct Link {
  std::string device;
  bool interface = false;
  int pad = 0;  // of the scope on the bus
  SVCXPRT* connection = nullptr;
  std::string pending;  // pieces of a message not yet ended
};

class Vxi11Server;
// The one server of this process; libtirpc's dispatchers take no user pointer.
Vxi11Server* g_server = nullptr;
std::mutex g_server_mutex;

class Vxi11Server : public ScopeServer {
 public:
  Vxi11Server(const ServerConfig& config, bool own_portmapper)
      : config_(config), bus_(config.bus_or_own()), own_portmapper_(own_portmapper) {}
  ~Vxi11Server() override { stop(); }

  Status start(int port, int portmapper_port);
  std::string describe() const override;
  void stop() override;

  // Called from the dispatchers, on the server thread.
  void create_link(const Create_LinkParms& p, Create_LinkResp* r, SVCXPRT* connection);
  Link* link(Device_Link lid);
  void destroy_link(Device_Link lid) { links_.erase(lid); }
  // DCL: a device clear of every scope. Messages under way at the links are dropped.
  void clear_every_device();
  // IFC: messages under way at the links are dropped; the scopes keep what they were saying,
  // as instruments do (only a device clear stops a talker).
  void interface_clear();
  ScopeBus& bus() { return *bus_; }
  bool read(Link& link, const Device_ReadParms& p, Device_ReadResp* r, SVCXPRT* connection);
  std::uint16_t core_port() const { return core_port_; }
  std::size_t max_recv() const { return max_recv_; }
  std::uint16_t portmapper_port() const { return pm_port_; }
  std::string universal_address(std::uint16_t port) const;

 private:
  Status listen_on(int port, int type, int* fd, std::uint16_t* bound);
  void serve();
  void accept_on(int listen_fd);
  void forget_dead_connections();
  bool sleep_until(SimScope::Clock::time_point t);

  ServerConfig config_;
  std::shared_ptr<ScopeBus> bus_;
  bool own_portmapper_;
  std::size_t max_recv_ = 0;
  int core_fd_ = -1, abort_fd_ = -1, pm_tcp_fd_ = -1, pm_udp_fd_ = -1;
  std::uint16_t core_port_ = 0, abort_port_ = 0, pm_port_ = 0;
  std::vector<SVCXPRT*> rendezvous_;  // listening transports, used only to register programs
  SVCXPRT* pm_udp_ = nullptr;
  std::map<int, SVCXPRT*> connections_;  // by descriptor
  bool registered_ = false;              // with the system's portmapper
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;
  std::thread thread_;
  std::map<Device_Link, Link> links_;
  Device_Link next_lid_ = 1;
  std::vector<std::uint8_t> read_buffer_;
  std::vector<std::uint8_t> stream_chunk_;
};

// A device_read reply whose bytes the scope has ready: encoded straight from the scope into
// the record stream while it is sent, a chunk at a time, instead of gathered in a buffer first.
struct StreamedRead {
  SimScope* scope;
  SimScope::Clock::time_point now;
  long error;
  long reason;
  u_int count;
  std::span<std::uint8_t> chunk;
};

// The XDR routine of a StreamedRead (encoding only): the fields of Device_ReadResp, then the
// scope's bytes as the opaque data. Fails if the scope sends fewer than it said it had.
bool_t xdr_streamed_read(XDR* xdrs, void* streamed, u_int) {
  auto* r = static_cast<StreamedRead*>(streamed);
  u_int count = r->count;
  if (!xdr_long(xdrs, &r->error) || !xdr_long(xdrs, &r->reason) || !xdr_u_int(xdrs, &count))
    return FALSE;
  for (u_int left = count; left > 0;) {
    // Straight into the record buffer where it has room (XDR_INLINE gives a place there or
    // nothing); the rest through the chunk, which fills the buffer and sends it on.
    std::size_t piece = std::min<std::size_t>(left, r->chunk.size());
    char* room = nullptr;
    for (std::size_t n = piece; n >= kInlineLeast && !room; n /= 2) {
      room = reinterpret_cast<char*>(XDR_INLINE(xdrs, static_cast<u_int>(n)));
      if (room) piece = n;
    }
    char* into = room ? room : reinterpret_cast<char*>(r->chunk.data());
    const SimScope::Chunk c =
        r->scope->send(std::span(reinterpret_cast<std::uint8_t*>(into), piece), r->now);
    if (c.count != piece) return FALSE;
    if (!room && !XDR_PUTBYTES(xdrs, into, static_cast<u_int>(piece))) return FALSE;
    left -= static_cast<u_int>(piece);
  }
  char zeros[4] = {};
  return XDR_PUTBYTES(xdrs, zeros, (4 - count % 4) % 4);
}

// "gpib0,5" -> 5; "gpib0,5,96" -> 5; nullopt when not of that form.
std::optional<int> primary_address(std::string_view name, std::string_view interface) {
  if (name.size() <= interface.size() + 1 || name.substr(0, interface.size()) != interface ||
      name[interface.size()] != ',')
    return std::nullopt;
  std::string_view rest = name.substr(interface.size() + 1);
  int pad = -1;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pad);
  if (ec != std::errc() || pad < 0 || pad > 30) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (!rest.empty()) {
    int sad = -1;
    auto [e2, ec2] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), sad);
    if (rest[0] != ',' || ec2 != std::errc() || e2 != rest.data() + rest.size())
      return std::nullopt;
  }
  return pad;
}

Status Vxi11Server::listen_on(int port, int type, int* fd, std::uint16_t* bound) {
  const std::string where = config_.bind_address + ":" + std::to_string(port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, config_.bind_address.c_str(), &addr.sin_addr) != 1)
    return Status::invalid("VXI-11 server",
                           "\"" + config_.bind_address + "\" is not an IPv4 address");
  *fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (*fd < 0) return posix_error("VXI-11 server: socket");
  int one = 1;
  setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return posix_error("VXI-11 server: listening on " + where);
  if (type == SOCK_STREAM && listen(*fd, 16) != 0)
    return posix_error("VXI-11 server: listening on " + where);
  socklen_t len = sizeof addr;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return Status::ok();
}

// Dispatchers of the port mapper we answer ourselves: version 2 (portmap) and versions 3 and
// 4 (rpcbind), which libtirpc's clients ask first.
void portmap_v2(svc_req* rq, SVCXPRT* xprt);
void rpcbind_v34(svc_req* rq, SVCXPRT* xprt);

Status Vxi11Server::start(int port, int portmapper_port) {
  max_recv_ = std::max<std::size_t>(config_.vxi11_max_recv, 1024);
  Status s = listen_on(port, SOCK_STREAM, &core_fd_, &core_port_);
  if (s.is_ok()) s = listen_on(0, SOCK_STREAM, &abort_fd_, &abort_port_);
  if (s.is_ok() && own_portmapper_) {
    s = listen_on(portmapper_port, SOCK_STREAM, &pm_tcp_fd_, &pm_port_);
    if (s.is_ok()) s = listen_on(pm_port_, SOCK_DGRAM, &pm_udp_fd_, &pm_port_);
  }
  if (!s.is_ok()) return s;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return posix_error("VXI-11 server: pipe");

  // The listening transports exist only to register our programs (with protocol 0: no
  // portmapper call); connections are accepted by serve() itself.
  auto rendezvous = [this](int fd) {
    SVCXPRT* x = svc_vc_create(fd, kRecordBuffer, kRecordBuffer);
    if (x) {
      xprt_unregister(x);
      rendezvous_.push_back(x);
    }
    return x;
  };
  SVCXPRT* core = rendezvous(core_fd_);
  SVCXPRT* abort = rendezvous(abort_fd_);
  if (!core || !abort || !svc_register(core, DEVICE_CORE, DEVICE_CORE_VERSION, device_core_1, 0) ||
      !svc_register(abort, DEVICE_ASYNC, DEVICE_ASYNC_VERSION, device_async_1, 0))
    return Status::internal("VXI-11 server", "libtirpc did not take the programs");
  if (own_portmapper_) {
    SVCXPRT* pm = rendezvous(pm_tcp_fd_);
    pm_udp_ = svc_dg_create(pm_udp_fd_, 0, 0);
    if (!pm || !pm_udp_ || !svc_register(pm, PMAPPROG, PMAPVERS, portmap_v2, 0) ||
        !svc_register(pm, RPCBPROG, RPCBVERS, rpcbind_v34, 0) ||
        !svc_register(pm, RPCBPROG, RPCBVERS4, rpcbind_v34, 0))
      return Status::internal("VXI-11 server", "libtirpc did not take the port mapper");
  } else {
    // When the system's portmapper runs, clients find us through it; a stale entry from a
    // server that was killed is replaced. Without one, only clients that know the port do.
    pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
    registered_ = pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, core_port_);
  }
  thread_ = std::thread([this] { serve(); });
  return Status::ok();
}

std::string Vxi11Server::describe() const {
  return "vxi11 " + config_.bind_address + ":" + std::to_string(core_port_);
}

std::string Vxi11Server::universal_address(std::uint16_t port) const {
  std::string host = config_.bind_address == "0.0.0.0" ? "127.0.0.1" : config_.bind_address;
  for (char& c : host)
    if (c == ':') c = '.';
  return host + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xff);
}

void Vxi11Server::serve() {
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.clear();
    for (int fd : {wake_[0], core_fd_, abort_fd_, pm_tcp_fd_}) fds.push_back(pollfd{fd, POLLIN, 0});
    constexpr int kOwn = 4;
    for (int i = 0; i < svc_max_pollfd; ++i) fds.push_back(svc_pollfd[i]);
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents || stopping_) break;
    for (int i = 1; i < kOwn; ++i)
      if (fds[i].fd >= 0 && (fds[i].revents & POLLIN)) accept_on(fds[i].fd);
    const int ready = static_cast<int>(std::count_if(
        fds.begin() + kOwn, fds.end(), [](const pollfd& p) { return p.revents != 0; }));
    if (ready > 0) svc_getreq_poll(fds.data() + kOwn, ready);
    forget_dead_connections();
  }
}

void Vxi11Server::accept_on(int listen_fd) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A reply's last piece must not wait for the acknowledgement of the ones before it.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SVCXPRT* x = svc_fd_create(fd, kRecordBuffer, kRecordBuffer);
  if (!x) {
    close(fd);
    return;
  }
  bool polled = false;
  for (int i = 0; i < svc_max_pollfd; ++i) polled |= svc_pollfd[i].fd == fd;
  if (!polled) xprt_register(x);
  connections_[fd] = x;
}

// libtirpc destroys a transport whose peer went away while it serves a request; what it
// destroyed no longer appears among its descriptors. Links made over it go with it.
void Vxi11Server::forget_dead_connections() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    bool alive = false;
    for (int i = 0; i < svc_max_pollfd; ++i) alive |= svc_pollfd[i].fd == it->first;
    if (alive) {
      ++it;
      continue;
    }
    SVCXPRT* dead = it->second;
    std::erase_if(links_, [dead](const auto& l) { return l.second.connection == dead; });
    it = connections_.erase(it);
  }
}

void Vxi11Server::stop() {
  std::lock_guard lock(g_server_mutex);
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  if (thread_.joinable()) {
    [[maybe_unused]] auto n = write(wake_[1], "x", 1);
    thread_.join();
  }
  links_.clear();
  for (auto& [fd, x] : connections_) svc_destroy(x);
  connections_.clear();
  // The programs stay in libtirpc's table (a later start registers the same dispatchers
  // again, which it accepts): svc_unregister() would also remove them from the system's
  // portmapper, taking another server's entry, or the portmapper's own, with it.
  if (pm_udp_) svc_destroy(pm_udp_);
  // Destroying a listening transport closes its descriptor.
  for (SVCXPRT* x : rendezvous_) {
    const int fd = x->xp_fd;
    svc_destroy(x);
    if (fd == core_fd_) core_fd_ = -1;
    if (fd == abort_fd_) abort_fd_ = -1;
    if (fd == pm_tcp_fd_) pm_tcp_fd_ = -1;
  }
  rendezvous_.clear();
  if (pm_udp_) pm_udp_fd_ = -1;
  pm_udp_ = nullptr;
  for (int* fd : {&core_fd_, &abort_fd_, &pm_tcp_fd_, &pm_udp_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (registered_) pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
  registered_ = false;
  if (g_server == this) g_server = nullptr;
}

void Vxi11Server::create_link(const Create_LinkParms& p, Create_LinkResp* r, SVCXPRT* connection) {
  std::memset(r, 0, sizeof *r);
  const std::string name = p.device ? p.device : "";
  Link link{name, false, 0, connection, {}};
  if (name == "gpib0") {
    link.interface = true;
  } else if (name != "inst0") {
    const std::optional<int> pad = primary_address(name, "gpib0");
    if (!pad || !bus_->listens_at(*pad)) {
      r->error = kErrNotAccessible;
      return;
    }
    link.pad = *pad;
  } else if (bus_->options().fault == Fault::kNoReply) {
    r->error = kErrNotAccessible;
    return;
  } else {
    link.pad = bus_->options().pad.value_or(0);
  }
  r->lid = next_lid_++;
  links_.emplace(r->lid, std::move(link));
  r->abortPort = abort_port_;
  r->maxRecvSize = max_recv_;
  r->error = kErrNone;
}

Link* Vxi11Server::link(Device_Link lid) {
  auto it = links_.find(lid);
  return it == links_.end() ? nullptr : &it->second;
}

void Vxi11Server::clear_every_device() {
  bus_->clear_all();
  for (auto& [lid, l] : links_) l.pending.clear();
}

void Vxi11Server::interface_clear() {
  bus_->log().ifc();
  for (auto& [lid, l] : links_) l.pending.clear();
}

// Sleeps until `t`, waking early when the server stops; false when it stops.
bool Vxi11Server::sleep_until(SimScope::Clock::time_point t) {
  while (!stopping_) {
    const auto now = SimScope::Clock::now();
    if (now >= t) return true;
    std::this_thread::sleep_for(
        std::min<SimScope::Clock::duration>(t - now, std::chrono::milliseconds(20)));
  }
  return false;
}

bool Vxi11Server::read(Link& link, const Device_ReadParms& p, Device_ReadResp* r,
                       SVCXPRT* connection) {
  bus_->log().read(link.pad);
  const auto start = SimScope::Clock::now();
  const auto deadline = start + std::chrono::milliseconds(p.io_timeout);
  const std::size_t want = std::min<std::size_t>(p.requestSize, kMaxReadReply);
  // Bytes that are there at once, unpaced, go out as they are made; the dispatcher then
  // sends nothing more.
  if (want > 0 && bus_->options().rate <= 0) {
    const ScopeBus::Held scope = bus_->hold(link.pad);
    const SimScope::Available ready = scope->output(start) == SimScope::Output::kReady
                                          ? scope->available(start)
                                          : SimScope::Available{};
    const auto count = static_cast<u_int>(std::min<std::uint64_t>(ready.count, want));
    if (count > 0) {
      long reason = 0;  // more is ready: "read again"
      if (count == ready.count && ready.end)
        reason = kReasonEnd;
      else if (count == p.requestSize)
        reason = kReasonReqCnt;
      stream_chunk_.resize(kStreamChunk);
      StreamedRead streamed{&*scope, start, kErrNone, reason, count, stream_chunk_};
      if (!svc_sendreply(connection, xdr_proc(xdr_streamed_read),
                         reinterpret_cast<char*>(&streamed)))
        shutdown(connection->xp_fd, SHUT_RDWR);  // half a reply is no reply
      return false;
    }
  }
  if (read_buffer_.size() < want) read_buffer_.resize(want);
  std::size_t count = 0;
  r->error = kErrNone;
  r->reason = 0;
  while (want > 0) {
    const auto now = SimScope::Clock::now();
    SimScope::Output out;
    SimScope::Clock::time_point due;
    {
      // Held for one step at a time: the other servers' threads may use the scope meanwhile.
      const ScopeBus::Held scope = bus_->hold(link.pad);
      out = scope->output(now);
      if (out == SimScope::Output::kDropped) {
        // The drop fault: the connection goes away without an answer.
        shutdown(connection->xp_fd, SHUT_RDWR);
        return false;
      }
      // A paced stream is handed over at least every kHandOver, so the client sees it flow.
      const bool hand_over = count > 0 && now - start >= kHandOver;
      if (out == SimScope::Output::kReady && !hand_over) {
        auto chunk = scope->send(std::span(read_buffer_.data() + count, want - count), now);
        count += chunk.count;
        if (chunk.end) {
          r->reason = kReasonEnd;
          break;
        }
        if (count == want) {
          // A reply cut at kMaxReadReply carries reason 0: the client reads again.
          if (count == p.requestSize) r->reason = kReasonReqCnt;
          break;
        }
        if (chunk.count > 0) continue;
        // Ready but nothing handed out (a byte due at a time the pacing rounds to now): a pause
        // like any other, under the deadline and the server's stop.
        out = SimScope::Output::kWaiting;
      }
      // Bytes in hand while more are due: they go now, with reason 0 ("read again").
      if (count > 0 && (out == SimScope::Output::kWaiting || hand_over)) break;
      due = scope->next_due();
    }
    // Otherwise wait for the next byte due, or until the io_timeout (nothing asked, silence,
    // or a message that stopped part-way) and answer error 15 with what came.
    const auto until = out == SimScope::Output::kWaiting ? std::min(deadline, due) : deadline;
    if (!sleep_until(until) || SimScope::Clock::now() >= deadline) {
      r->error = kErrIoTimeout;
      break;
    }
  }
  r->data.data_len = static_cast<u_int>(count);
  r->data.data_val = reinterpret_cast<char*>(read_buffer_.data());
  return true;
}

Vxi11Server* server() { return g_server; }

void portmap_v2(svc_req* rq, SVCXPRT* xprt) {
  switch (rq->rq_proc) {
    case PMAPPROC_NULL:
      svc_sendreply(xprt, xdr_proc(xdr_void), nullptr);
      return;
    case PMAPPROC_GETPORT: {
      pmap args{};
      if (!svc_getargs(xprt, xdr_proc(xdr_pmap), reinterpret_cast<char*>(&args))) {
        svcerr_decode(xprt);
        return;
      }
      u_long port = 0;
      if (server() && args.pm_prog == DEVICE_CORE && args.pm_vers == DEVICE_CORE_VERSION &&
          args.pm_prot == IPPROTO_TCP)
        port = server()->core_port();
      if (server() && args.pm_prog == PMAPPROG) port = server()->portmapper_port();
      svc_sendreply(xprt, xdr_proc(xdr_u_long), reinterpret_cast<char*>(&port));
      return;
    }
    case PMAPPROC_DUMP: {
      const u_long core = server() ? server()->core_port() : 0;
      const u_long own = server() ? server()->portmapper_port() : 0;
      pmaplist entries[3] = {};
      entries[0].pml_map = pmap{PMAPPROG, PMAPVERS, IPPROTO_TCP, own};
      entries[1].pml_map = pmap{PMAPPROG, PMAPVERS, IPPROTO_UDP, own};
      entries[2].pml_map = pmap{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, core};
      entries[0].pml_next = &entries[1];
      entries[1].pml_next = &entries[2];
      pmaplist* list = &entries[0];
      svc_sendreply(xprt, xdr_proc(xdr_pmaplist), reinterpret_cast<char*>(&list));
      return;
    }
    case PMAPPROC_SET:
    case PMAPPROC_UNSET: {
      bool_t no = FALSE;
      svc_sendreply(xprt, xdr_proc(xdr_bool), reinterpret_cast<char*>(&no));
      return;
    }
    default:
      svcerr_noproc(xprt);
  }
}

void rpcbind_v34(svc_req* rq, SVCXPRT* xprt) {
  switch (rq->rq_proc) {
    case 0:  // NULL
      svc_sendreply(xprt, xdr_proc(xdr_void), nullptr);
      return;
    case RPCBPROC_GETADDR:
    case RPCBPROC_GETVERSADDR: {
      rpcb args{};
      if (!svc_getargs(xprt, xdr_proc(xdr_rpcb), reinterpret_cast<char*>(&args))) {
        svcerr_decode(xprt);
        return;
      }
      std::string address;
      const std::string netid = args.r_netid ? args.r_netid : "";
      if (server() && args.r_prog == DEVICE_CORE && args.r_vers == DEVICE_CORE_VERSION &&
          (netid == "tcp" || netid.empty()))
        address = server()->universal_address(server()->core_port());
      if (server() && args.r_prog == RPCBPROG && (netid == "tcp" || netid == "udp"))
        address = server()->universal_address(server()->portmapper_port());
      svc_freeargs(xprt, xdr_proc(xdr_rpcb), reinterpret_cast<char*>(&args));
      char* text = address.data();
      svc_sendreply(xprt, xdr_proc(xdr_wrapstring), reinterpret_cast<char*>(&text));
      return;
    }
    case RPCBPROC_SET:
    case RPCBPROC_UNSET: {
      bool_t no = FALSE;
      svc_sendreply(xprt, xdr_proc(xdr_bool), reinterpret_cast<char*>(&no));
      return;
    }
    default:
      svcerr_noproc(xprt);
  }
}

}  // namespace

Status start_vxi11(const ServerConfig& config, int port, bool own_portmapper, int portmapper_port,
                   std::unique_ptr<ScopeServer>* out) {
  auto server = std::make_unique<Vxi11Server>(config, own_portmapper);
  {
    std::lock_guard lock(g_server_mutex);
    if (g_server) return Status::unavailable("VXI-11 server", "one is already running here");
    g_server = server.get();
  }
  Status s = server->start(port, portmapper_port);
  if (!s.is_ok()) return s;  // the destructor undoes what was done
  *out = std::move(server);
  return Status::ok();
}

}  // namespace harkopix::servers

// The server procedures that rpcgen's dispatchers call, on the server thread. Results point
// into storage the server keeps, so nothing is freed after a reply.
using harkopix::servers::g_server;
using harkopix::servers::Link;

namespace {

Link* link_of(Device_Link lid, Device_ErrorCode* error) {
  Link* l = g_server ? g_server->link(lid) : nullptr;
  *error = l ? 0 : 4;  // invalid link identifier
  return l;
}

}  // namespace

bool_t create_link_1_svc(Create_LinkParms* p, Create_LinkResp* r, svc_req* rq) {
  g_server->create_link(*p, r, rq->rq_xprt);
  return TRUE;
}

bool_t device_write_1_svc(Device_WriteParms* p, Device_WriteResp* r, svc_req*) {
  r->size = 0;
  Link* l = link_of(p->lid, &r->error);
  if (!l) return TRUE;
  if (l->interface) {
    r->error = harkopix::vxi11::kErrNotSupported;  // the interface takes no messages
  } else if (p->data.data_len > g_server->max_recv()) {
    r->error = harkopix::vxi11::kErrParameter;  // more than create_link allowed
  } else {
    l->pending.append(p->data.data_val, p->data.data_len);
    if (p->flags & harkopix::vxi11::kFlagEnd) {
      g_server->bus().log().write(l->pad, l->pending);
      g_server->bus().hold(l->pad)->receive(l->pending);
      l->pending.clear();
    }
    r->size = p->data.data_len;
  }
  return TRUE;
}

bool_t device_read_1_svc(Device_ReadParms* p, Device_ReadResp* r, svc_req* rq) {
  std::memset(r, 0, sizeof *r);
  Link* l = link_of(p->lid, &r->error);
  if (!l) return TRUE;
  if (l->interface) {
    r->error = harkopix::vxi11::kErrNotSupported;
    return TRUE;
  }
  return g_server->read(*l, *p, r, rq->rq_xprt);
}

bool_t device_readstb_1_svc(Device_GenericParms* p, Device_ReadStbResp* r, svc_req*) {
  r->stb = 0;
  link_of(p->lid, &r->error);
  return TRUE;
}

bool_t device_clear_1_svc(Device_GenericParms* p, Device_Error* r, svc_req*) {
  Link* l = link_of(p->lid, &r->error);
  if (!l) return TRUE;
  if (l->interface) {
    g_server->clear_every_device();
  } else {
    g_server->bus().log().clear(l->pad);
    g_server->bus().hold(l->pad)->device_clear();
    l->pending.clear();
  }
  return TRUE;
}

bool_t device_docmd_1_svc(Device_DocmdParms* p, Device_DocmdResp* r, svc_req*) {
  std::memset(r, 0, sizeof *r);
  Link* l = link_of(p->lid, &r->error);
  if (!l) return TRUE;
  if (!l->interface || p->cmd != harkopix::vxi11::kCmdInterfaceClear) {
    r->error = harkopix::vxi11::kErrNotSupported;
  } else {
    g_server->interface_clear();
  }
  return TRUE;
}

bool_t destroy_link_1_svc(Device_Link* lid, Device_Error* r, svc_req*) {
  if (link_of(*lid, &r->error)) g_server->destroy_link(*lid);
  return TRUE;
}

// Harmless answers for what the scope has no use for.
bool_t device_trigger_1_svc(Device_GenericParms* p, Device_Error* r, svc_req*) {
  link_of(p->lid, &r->error);
  return TRUE;
}
bool_t device_remote_1_svc(Device_GenericParms* p, Device_Error* r, svc_req*) {
  link_of(p->lid, &r->error);
  return TRUE;
}
bool_t device_local_1_svc(Device_GenericParms* p, Device_Error* r, svc_req*) {
  link_of(p->lid, &r->error);
  return TRUE;
}
bool_t device_lock_1_svc(Device_LockParms* p, Device_Error* r, svc_req*) {
  link_of(p->lid, &r->error);
  return TRUE;
}
bool_t device_unlock_1_svc(Device_Link* lid, Device_Error* r, svc_req*) {
  link_of(*lid, &r->error);
  return TRUE;
}
bool_t device_enable_srq_1_svc(Device_EnableSrqParms* p, Device_Error* r, svc_req*) {
  link_of(p->lid, &r->error);
  return TRUE;
}
bool_t create_intr_chan_1_svc(Device_RemoteFunc*, Device_Error* r, svc_req*) {
  r->error = harkopix::vxi11::kErrNotSupported;  // no service requests from this scope
  return TRUE;
}
bool_t destroy_intr_chan_1_svc(void*, Device_Error* r, svc_req*) {
  r->error = harkopix::vxi11::kErrNoChannel;
  return TRUE;
}
bool_t device_abort_1_svc(Device_Link*, Device_Error* r, svc_req*) {
  r->error = harkopix::vxi11::kErrNone;  // reads end by themselves within their io_timeout
  return TRUE;
}
bool_t device_intr_srq_1_svc(Device_SrqParms*, void*, svc_req*) { return FALSE; }

int device_core_1_freeresult(SVCXPRT*, xdrproc_t, caddr_t) { return TRUE; }
int device_async_1_freeresult(SVCXPRT*, xdrproc_t, caddr_t) { return TRUE; }
int device_intr_1_freeresult(SVCXPRT*, xdrproc_t, caddr_t) { return TRUE; }
