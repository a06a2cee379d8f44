// The simulated scope as a VXI-11 server (a LAN/GPIB gateway with the scope behind it, or an
// instrument that speaks VXI-11 itself).
//
// Each connection is served on a thread of its own, as a gateway serves it: a client that stops
// reading a reply, or sends half a call, holds up its own connection and nobody else's. The
// ONC RPC layer is this file's (record marking, RFC 5531 section 11); the call and reply
// headers and every argument and result go through libtirpc's XDR routines and the ones rpcgen
// made from vxi11.x. libtirpc's own server side (svc_run, svc_getreq_poll, the SVCXPRT) is not
// used: it keeps its state (the program table, the descriptor sets, the transports) in
// process-wide globals that a second thread would share unguarded, and it serves one request at
// a time. (libtirpc's XDR routines themselves are safe to call from many threads, but for one
// harmless race: xdr_opaque decodes the padding after opaque data and strings into a static
// scratch buffer that nothing reads.)
//
// Devices: "gpib0" is the interface (device_clear and device_docmd interface clear),
// "gpib0,N" and "gpib0,N,S" a device at primary address N, "inst0" the scope as an instrument
// of its own (at the address of the pad= option, else 0, in the bus log). Links reach the
// scopes of the ScopeBus: every link to one address, over any connection, the same scope, each
// use of it under the scope's own lock, so that reads at different addresses go on side by side.
//
// Device locks, as the VXI-11 core channel has them: one per address (and one for the
// interface). While a link holds it, another link's call that uses the device fails with error
// 11, or with the waitlock flag waits up to its lock_timeout first; device_lock waits so too,
// unlock by a link that holds none is error 12, and a link's lock goes with the link
// (destroy_link, or its connection closing).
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
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_error.h"
#include "base/thread_without_signals.h"
#include "protocol/vxi11_rpc.h"
#include "scope_servers/scope_server.h"
#include "sim/sim_scope.h"

namespace harkopix::servers {

using sim::Fault;
using sim::SimScope;
namespace {

using namespace vxi11;  // the protocol constants (kErr..., kReason..., kFlag...)
using Clock = SimScope::Clock;
using std::chrono::milliseconds;

// The flag of a call that waits for another link's lock (up to its lock_timeout).
constexpr long kWaitLock = 0x1;
// Core channel procedures the client side does not call.
constexpr rpcproc_t kDeviceReadStb = 13, kDeviceTrigger = 14, kDeviceRemote = 16, kDeviceLocal = 17,
                    kDeviceLock = 18, kDeviceUnlock = 19, kDeviceEnableSrq = 20,
                    kCreateIntrChan = 25, kDestroyIntrChan = 26;
constexpr rpcproc_t kDeviceAbort = 1;

// Largest device_read reply; a larger request gets this much and is asked again.
constexpr std::size_t kMaxReadReply = 16u << 20;
// What a reply that streams from the scope carries at a time from the scope to the socket:
// small enough to stay in the processor's cache.
constexpr std::size_t kStreamChunk = 256u << 10;
// The longest a reply streaming from the scope waits for its client to take more while it
// holds the scope; then the rest is copied out and the scope let go.
constexpr milliseconds kHoldLimit{50};
// The longest a device_read holds bytes it already has while more trickle in.
constexpr milliseconds kHandOver{50};
// A call or a reply that makes no progress for this long ends its connection.
constexpr milliseconds kStallLimit{60000};
// How often a thread that waits for a device lock looks at the server's stop.
constexpr milliseconds kSlice{100};
// Connections served at once; more are closed at once.
constexpr std::size_t kMostConnections = 256;
// The bytes of a record beyond a device_write's data: the call's header and the other fields.
constexpr std::size_t kRecordOverhead = 4096;
// The lock of the interface link ("gpib0"), beside those of the addresses.
constexpr int kInterfaceLock = -1;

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

// Waits until `fd` is ready for `events`, or the server stops (a byte in `wake`), or
// `deadline` passes; without a deadline only the stop ends the wait. False when the wait ended
// otherwise than by `fd`.
bool wait_for(int fd, short events, std::optional<Clock::time_point> deadline,
              const std::atomic<bool>& stopping, int wake) {
  for (;;) {
    if (stopping) return false;
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now());
      if (left <= milliseconds::zero()) return false;
      timeout = static_cast<int>(std::min<milliseconds::rep>(left.count(), 60000));
    }
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int n = poll(p, 2, timeout);
    if (n < 0 && errno != EINTR) return false;
    if (p[1].revents) return false;
    if (n > 0 && p[0].revents) return true;  // ready, or an error or hang-up the next call reports
  }
}

// One connection's records: whole calls in, replies out. The socket does not block; every
// wait is wait_for(), which the server's stop ends.
class RecordStream {
 public:
  RecordStream(int fd, const std::atomic<bool>& stopping, int wake)
      : fd_(fd), stopping_(stopping), wake_(wake) {}

  // The next whole record into *record (at most `limit` bytes); false when the client closed
  // the connection, the server stops, or the record is too long or stalls.
  bool receive(std::vector<std::uint8_t>* record, std::size_t limit) {
    record->clear();
    bool first = true;
    for (bool last = false; !last;) {
      std::uint8_t mark[4];
      if (!fill(mark, sizeof mark, first)) return false;
      first = false;
      std::uint32_t word;
      std::memcpy(&word, mark, sizeof word);
      word = ntohl(word);
      last = (word & 0x80000000u) != 0;
      const std::size_t length = word & 0x7fffffffu;
      if (length > limit - record->size()) return false;
      const std::size_t at = record->size();
      record->resize(at + length);
      if (!fill(record->data() + at, length, false)) return false;
    }
    return true;
  }

  enum class Put { kDone, kSlow, kFailed };
  // Sends `bytes`; *sent says how many went. With `patience`, a client that takes none of them
  // for that long makes it kSlow (the rest unsent); without, kStallLimit makes it kFailed.
  Put put(std::span<const std::uint8_t> bytes, std::size_t* sent,
          std::optional<milliseconds> patience) {
    *sent = 0;
    auto deadline = Clock::now() + patience.value_or(kStallLimit);
    while (*sent < bytes.size()) {
      const ssize_t n =
          send(fd_, bytes.data() + *sent, bytes.size() - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        *sent += static_cast<std::size_t>(n);
        deadline = Clock::now() + patience.value_or(kStallLimit);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Put::kFailed;
      if (!wait_for(fd_, POLLOUT, deadline, stopping_, wake_))
        return patience && !stopping_ && Clock::now() >= deadline ? Put::kSlow : Put::kFailed;
    }
    return Put::kDone;
  }
  bool put_all(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    return put(bytes, &sent, std::nullopt) == Put::kDone;
  }

 private:
  // Exactly n bytes; `idle` lets the wait for the first of them last until the server stops
  // (a client between calls), otherwise no progress for kStallLimit ends it.
  bool fill(std::uint8_t* p, std::size_t n, bool idle) {
    std::size_t got = 0;
    auto deadline = Clock::now() + kStallLimit;
    while (got < n) {
      const ssize_t r = recv(fd_, p + got, n - got, MSG_DONTWAIT);
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        deadline = Clock::now() + kStallLimit;
        continue;
      }
      if (r == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      const bool waiting_idle = idle && got == 0;
      if (!wait_for(fd_, POLLIN, waiting_idle ? std::nullopt : std::optional(deadline), stopping_,
                    wake_))
        return false;
    }
    return true;
  }

  int fd_;
  const std::atomic<bool>& stopping_;
  int wake_;
};

// The locks of the devices behind the server: one per address (and the interface's), each
// held by one link at most.
class DeviceLocks {
 public:
  // Takes the lock of `device` for `lid`, waiting up to `wait` for another link to let it go:
  // kErrNone, or kErrLocked. A link that holds it already keeps it.
  long lock(int device, Device_Link lid, milliseconds wait, const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex_);
    if (!wait_free(lock, device, lid, wait, stopping)) return kErrLocked;
    holders_[device] = lid;
    return kErrNone;
  }
  // Whether `lid` may use `device` now: kErrNone when no other link holds its lock (waiting up
  // to `wait` for it to be let go), else kErrLocked.
  long access(int device, Device_Link lid, milliseconds wait, const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex_);
    return wait_free(lock, device, lid, wait, stopping) ? kErrNone : kErrLocked;
  }
  // kErrNone, or kErrNoLock when `lid` does not hold the lock of `device`.
  long unlock(int device, Device_Link lid) {
    std::lock_guard lock(mutex_);
    auto it = holders_.find(device);
    if (it == holders_.end() || it->second != lid) return kErrNoLock;
    holders_.erase(it);
    freed_.notify_all();
    return kErrNone;
  }
  // Lets go of every lock `lid` holds (a link that goes).
  void release(Device_Link lid) {
    std::lock_guard lock(mutex_);
    if (std::erase_if(holders_, [lid](const auto& h) { return h.second == lid; }) > 0)
      freed_.notify_all();
  }
  // Wakes the waits, which then look at the server's stop.
  void wake() {
    std::lock_guard lock(mutex_);
    freed_.notify_all();
  }

 private:
  bool wait_free(std::unique_lock<std::mutex>& lock, int device, Device_Link lid, milliseconds wait,
                 const std::atomic<bool>& stopping) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      auto it = holders_.find(device);
      if (it == holders_.end() || it->second == lid) return true;
      const auto now = Clock::now();
      if (now >= deadline || stopping) return false;
      freed_.wait_for(lock, std::min<Clock::duration>(deadline - now, kSlice));
    }
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<int, Device_Link> holders_;  // by device
};

// The server's reply head to a device_read: the fields of Device_ReadResp, the data's length;
// the data follows outside the XDR stream.
struct ReadHead {
  long error = kErrNone;
  long reason = 0;
  u_int count = 0;
};
bool_t xdr_read_head(XDR* xdrs, ReadHead* h) {
  return xdr_long(xdrs, &h->error) && xdr_long(xdrs, &h->reason) && xdr_u_int(xdrs, &h->count);
}

enum class Service { kCore, kAbort, kPortmapper };

class Vxi11Server;

// One client's connection, served by its own thread: its calls in order, its links.
class Connection {
 public:
  Connection(Vxi11Server& server, int fd, Service service);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  bool done() const { return done_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Link {
    std::string device;
    bool interface = false;
    int pad = 0;  // of the scope on the bus
    int lock_key = 0;
    std::string pending;       // pieces of a message not yet ended
    std::uint64_t clears = 0;  // the server's count of clears when `pending` began
  };

  void serve();
  // One call; false when the connection is to end.
  bool serve_call();
  bool serve_core(const rpc_msg& call, XDR* in);
  bool serve_abort(const rpc_msg& call, XDR* in);
  bool serve_portmapper(const rpc_msg& call, XDR* in);

  // Sends an accepted reply: `stat`, the results `proc` encodes from `where` (SUCCESS), and
  // after them `body` (with zeros to a multiple of 4) as bytes outside the XDR stream.
  bool reply(const rpc_msg& call, accept_stat stat, xdrproc_t proc, void* where,
             std::span<const std::uint8_t> body = {});
  // The reply header and results in reply_ (after room for the record mark); its length, 0
  // when they do not encode.
  std::size_t encode_reply(const rpc_msg& call, accept_stat stat, xdrproc_t proc, void* where);
  void mark_record(std::size_t head, std::size_t body);

  // Decodes the arguments with `decode`, runs `body(args, result)` and replies with `result`
  // encoded by `encode`; a call whose arguments do not decode is answered GARBAGE_ARGS.
  template <class Args, class Result, class Body>
  bool answer(const rpc_msg& call, XDR* in, bool_t (*decode)(XDR*, Args*),
              bool_t (*encode)(XDR*, Result*), Body&& body) {
    Args args{};
    bool sent;
    if (!decode(in, &args)) {
      sent = reply(call, GARBAGE_ARGS, nullptr, nullptr);
    } else {
      Result result{};
      body(args, result);
      sent = reply(call, SUCCESS, xdr_proc(encode), &result);
    }
    xdr_free(xdr_proc(decode), reinterpret_cast<char*>(&args));
    return sent;
  }

  void create_link(const Create_LinkParms& p, Create_LinkResp* r);
  Link* link(Device_Link lid, Device_ErrorCode* error);
  // Whether `lid` may use its device now (its flags and lock_timeout): the link, or nullptr
  // with *error set.
  Link* usable_link(Device_Link lid, Device_Flags flags, u_long lock_timeout,
                    Device_ErrorCode* error);
  void drop_link(Device_Link lid);
  void write(Link& link, const Device_WriteParms& p, Device_WriteResp* r);
  void clear(Link& link);
  // A device_read, answered here; false when the connection is to end.
  bool read(const rpc_msg& call, Link& link, const Device_ReadParms& p);
  // The reply to a read whose bytes the scope has ready now, sent as they are taken out.
  bool stream_read(const rpc_msg& call, ScopeBus::Held scope, ReadHead head);
  bool sleep_until(Clock::time_point t);

  Vxi11Server& server_;
  int fd_;
  Service service_;
  RecordStream stream_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::map<Device_Link, Link> links_;
  std::vector<std::uint8_t> record_;
  std::vector<std::uint8_t> reply_;
  std::vector<std::uint8_t> read_buffer_;
  std::vector<std::uint8_t> chunk_;
};

class Vxi11Server : public ScopeServer {
 public:
  explicit Vxi11Server(const ServerConfig& config, const Vxi11Options& options)
      : config_(config), options_(options), bus_(config.bus_or_own()) {}
  ~Vxi11Server() override { stop(); }

  Status start();
  std::string describe() const override;
  void stop() override;

  ScopeBus& bus() { return *bus_; }
  const ServerConfig& config() const { return config_; }
  DeviceLocks& locks() { return locks_; }
  const std::atomic<bool>& stopping() const { return stopping_; }
  // Readable once the server stops: every wait of a connection polls it.
  int wake_fd() const { return wake_[0]; }
  Device_Link new_lid() { return next_lid_++; }
  std::size_t max_recv() const { return max_recv_; }
  std::uint16_t core_port() const { return core_port_; }
  std::uint16_t abort_port() const { return abort_port_; }
  std::uint16_t portmapper_port() const { return pm_port_; }
  std::string universal_address(std::uint16_t port) const;
  // A device clear (DCL) or interface clear drops the messages under way at every link.
  std::uint64_t clears() const { return clears_; }
  void count_clear() { ++clears_; }

 private:
  Status listen_on(int port, int type, int* fd, std::uint16_t* bound);
  Status register_mapping();
  void unregister_mapping();
  void accept_loop();
  void accept_on(int listen_fd, Service service);
  void answer_datagram();

  ServerConfig config_;
  Vxi11Options options_;
  std::shared_ptr<ScopeBus> bus_;
  DeviceLocks locks_;
  std::size_t max_recv_ = 0;
  int core_fd_ = -1, abort_fd_ = -1, pm_tcp_fd_ = -1, pm_udp_fd_ = -1;
  std::uint16_t core_port_ = 0, abort_port_ = 0, pm_port_ = 0;
  bool registered_ = false;  // with another portmapper
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> clears_{0};
  std::atomic<Device_Link> next_lid_{1};
  std::mutex stop_mutex_;
  bool stopped_ = false;
  std::thread thread_;
  std::list<std::unique_ptr<Connection>> connections_;  // the accepting thread's
};

// ---- the connection ----------------------------------------------------------------------

Connection::Connection(Vxi11Server& server, int fd, Service service)
    : server_(server),
      fd_(fd),
      service_(service),
      stream_(fd, server.stopping(), server.wake_fd()) {}

Connection::~Connection() {
  join();
  if (fd_ >= 0) close(fd_);
}

void Connection::start() {
  thread_ = thread_without_signals([this] {
    serve();
    done_ = true;
  });
}

void Connection::serve() {
  while (serve_call()) {
  }
  // The links go with the connection, and their locks with them; the client learns at once
  // that the connection is gone (the drop fault, a call that is none).
  for (const auto& [lid, l] : links_) server_.locks().release(lid);
  links_.clear();
  close(fd_);
  fd_ = -1;
}

bool Connection::serve_call() {
  // A device_write somewhat longer than create_link allowed is answered (error 5), not cut off.
  const std::size_t limit = 2 * server_.max_recv() + kRecordOverhead;
  if (!stream_.receive(&record_, limit)) return false;
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char*>(record_.data()), static_cast<u_int>(record_.size()),
                XDR_DECODE);
  char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
  rpc_msg call{};
  call.rm_call.cb_cred.oa_base = cred;
  call.rm_call.cb_verf.oa_base = verf;
  // What is not a call of RPC version 2 ends the connection: there is no telling what follows.
  if (!xdr_callmsg(&in, &call) || call.rm_direction != CALL || call.rm_call.cb_rpcvers != 2)
    return false;
  bool go_on = false;
  switch (service_) {
    case Service::kCore:
      go_on = serve_core(call, &in);
      break;
    case Service::kAbort:
      go_on = serve_abort(call, &in);
      break;
    case Service::kPortmapper:
      go_on = serve_portmapper(call, &in);
      break;
  }
  XDR_DESTROY(&in);
  return go_on;
}

std::size_t Connection::encode_reply(const rpc_msg& call, accept_stat stat, xdrproc_t proc,
                                     void* where) {
  rpc_msg r{};
  r.rm_xid = call.rm_xid;
  r.rm_direction = REPLY;
  r.rm_reply.rp_stat = MSG_ACCEPTED;
  r.acpted_rply.ar_verf = opaque_auth{AUTH_NONE, nullptr, 0};
  r.acpted_rply.ar_stat = stat;
  if (stat == SUCCESS) {
    r.acpted_rply.ar_results.where = static_cast<caddr_t>(where);
    r.acpted_rply.ar_results.proc = proc;
  } else if (stat == PROG_MISMATCH) {
    r.acpted_rply.ar_vers.low = 1;
    r.acpted_rply.ar_vers.high = 1;
  }
  if (reply_.size() < 4096) reply_.resize(4096);
  for (;;) {
    XDR out;
    xdrmem_create(&out, reinterpret_cast<char*>(reply_.data() + 4),
                  static_cast<u_int>(reply_.size() - 4), XDR_ENCODE);
    const bool ok = xdr_replymsg(&out, &r);
    const std::size_t length = xdr_getpos(&out);
    XDR_DESTROY(&out);
    if (ok) return length;
    if (reply_.size() >= (64u << 20)) return 0;
    reply_.resize(reply_.size() * 2);
  }
}

// The record mark in front of a reply of one fragment: `head` bytes in reply_, then `body`
// bytes and their padding.
void Connection::mark_record(std::size_t head, std::size_t body) {
  const auto length = static_cast<std::uint32_t>(head + body + (4 - body % 4) % 4);
  const std::uint32_t word = htonl(0x80000000u | length);
  std::memcpy(reply_.data(), &word, sizeof word);
}

bool Connection::reply(const rpc_msg& call, accept_stat stat, xdrproc_t proc, void* where,
                       std::span<const std::uint8_t> body) {
  const std::size_t head = encode_reply(call, stat, proc, where);
  if (head == 0) return false;
  mark_record(head, body.size());
  static constexpr std::uint8_t kZeros[4] = {};
  return stream_.put_all(std::span(reply_.data(), head + 4)) && stream_.put_all(body) &&
         stream_.put_all(std::span(kZeros, (4 - body.size() % 4) % 4));
}

bool Connection::serve_core(const rpc_msg& call, XDR* in) {
  if (call.rm_call.cb_prog != DEVICE_CORE) return reply(call, PROG_UNAVAIL, nullptr, nullptr);
  if (call.rm_call.cb_vers != DEVICE_CORE_VERSION)
    return reply(call, PROG_MISMATCH, nullptr, nullptr);
  // Generic calls that only look at the link and its lock, answered with a Device_Error.
  auto generic = [&](auto&& then) {
    return answer(call, in, xdr_Device_GenericParms, xdr_Device_Error,
                  [&](const Device_GenericParms& p, Device_Error& r) {
                    Link* l = usable_link(p.lid, p.flags, p.lock_timeout, &r.error);
                    if (l) then(*l, r);
                  });
  };
  switch (call.rm_call.cb_proc) {
    case NULLPROC:
      return reply(call, SUCCESS, xdr_proc(xdr_void), nullptr);
    case kCreateLink:
      return answer(call, in, xdr_Create_LinkParms, xdr_Create_LinkResp,
                    [&](const Create_LinkParms& p, Create_LinkResp& r) { create_link(p, &r); });
    case kDeviceWrite:
      return answer(call, in, xdr_Device_WriteParms, xdr_Device_WriteResp,
                    [&](const Device_WriteParms& p, Device_WriteResp& r) {
                      Link* l = usable_link(p.lid, p.flags, p.lock_timeout, &r.error);
                      if (l) write(*l, p, &r);
                    });
    case kDeviceRead: {
      Device_ReadParms p{};
      if (!xdr_Device_ReadParms(in, &p)) return reply(call, GARBAGE_ARGS, nullptr, nullptr);
      ReadHead head;
      Link* l = usable_link(p.lid, p.flags, p.lock_timeout, &head.error);
      if (l && l->interface) head.error = kErrNotSupported;
      if (!l || l->interface) return reply(call, SUCCESS, xdr_proc(xdr_read_head), &head);
      return read(call, *l, p);
    }
    case kDeviceReadStb:
      return answer(call, in, xdr_Device_GenericParms, xdr_Device_ReadStbResp,
                    [&](const Device_GenericParms& p, Device_ReadStbResp& r) {
                      usable_link(p.lid, p.flags, p.lock_timeout, &r.error);
                    });
    case kDeviceClear:
      return generic([&](Link& l, Device_Error&) { clear(l); });
    // Harmless answers for what the scope has no use for.
    case kDeviceTrigger:
    case kDeviceRemote:
    case kDeviceLocal:
      return generic([](Link&, Device_Error&) {});
    case kDeviceLock:
      return answer(call, in, xdr_Device_LockParms, xdr_Device_Error,
                    [&](const Device_LockParms& p, Device_Error& r) {
                      Link* l = link(p.lid, &r.error);
                      if (!l) return;
                      const milliseconds wait{(p.flags & kWaitLock) ? p.lock_timeout : 0};
                      r.error = server_.locks().lock(l->lock_key, p.lid, wait, server_.stopping());
                    });
    case kDeviceUnlock:
      return answer(call, in, xdr_Device_Link, xdr_Device_Error,
                    [&](const Device_Link& lid, Device_Error& r) {
                      Link* l = link(lid, &r.error);
                      if (l) r.error = server_.locks().unlock(l->lock_key, lid);
                    });
    case kDeviceEnableSrq:
      return answer(
          call, in, xdr_Device_EnableSrqParms, xdr_Device_Error,
          [&](const Device_EnableSrqParms& p, Device_Error& r) { link(p.lid, &r.error); });
    case kDeviceDocmd:
      return answer(call, in, xdr_Device_DocmdParms, xdr_Device_DocmdResp,
                    [&](const Device_DocmdParms& p, Device_DocmdResp& r) {
                      Link* l = usable_link(p.lid, p.flags, p.lock_timeout, &r.error);
                      if (!l) return;
                      if (!l->interface || p.cmd != kCmdInterfaceClear) {
                        r.error = kErrNotSupported;
                        return;
                      }
                      // IFC: messages under way at the links are dropped; the scopes keep what
                      // they were saying, as instruments do (only a device clear stops a talker).
                      server_.bus().log().ifc();
                      server_.count_clear();
                    });
    case kDestroyLink:
      return answer(call, in, xdr_Device_Link, xdr_Device_Error,
                    [&](const Device_Link& lid, Device_Error& r) {
                      if (link(lid, &r.error)) drop_link(lid);
                    });
    case kCreateIntrChan:
      return answer(call, in, xdr_Device_RemoteFunc, xdr_Device_Error,
                    [](const Device_RemoteFunc&, Device_Error& r) {
                      r.error = kErrNotSupported;  // no service requests from this scope
                    });
    case kDestroyIntrChan: {
      Device_Error r{kErrNoChannel};
      return reply(call, SUCCESS, xdr_proc(xdr_Device_Error), &r);
    }
    default:
      return reply(call, PROC_UNAVAIL, nullptr, nullptr);
  }
}

bool Connection::serve_abort(const rpc_msg& call, XDR* in) {
  if (call.rm_call.cb_prog != DEVICE_ASYNC) return reply(call, PROG_UNAVAIL, nullptr, nullptr);
  if (call.rm_call.cb_vers != DEVICE_ASYNC_VERSION)
    return reply(call, PROG_MISMATCH, nullptr, nullptr);
  if (call.rm_call.cb_proc == NULLPROC) return reply(call, SUCCESS, xdr_proc(xdr_void), nullptr);
  if (call.rm_call.cb_proc != kDeviceAbort) return reply(call, PROC_UNAVAIL, nullptr, nullptr);
  return answer(call, in, xdr_Device_Link, xdr_Device_Error,
                [](const Device_Link&, Device_Error& r) {
                  r.error = kErrNone;  // reads end by themselves within their io_timeout
                });
}

void Connection::create_link(const Create_LinkParms& p, Create_LinkResp* r) {
  const std::string name = p.device ? p.device : "";
  ScopeBus& bus = server_.bus();
  Link link;
  link.device = name;
  if (name == "gpib0") {
    link.interface = true;
  } else if (name != "inst0") {
    const std::optional<int> pad = primary_address(name, "gpib0");
    if (!pad || !bus.listens_at(*pad)) {
      r->error = kErrNotAccessible;
      return;
    }
    link.pad = *pad;
  } else if (bus.options().fault == Fault::kNoReply) {
    r->error = kErrNotAccessible;
    return;
  } else {
    link.pad = bus.options().pad.value_or(0);
  }
  link.lock_key = link.interface ? kInterfaceLock : link.pad;
  const Device_Link lid = server_.new_lid();
  if (p.lockDevice) {
    // The link is made holding its device's lock, waited for up to lock_timeout, or not at all.
    r->error =
        server_.locks().lock(link.lock_key, lid, milliseconds(p.lock_timeout), server_.stopping());
    if (r->error != kErrNone) return;
  }
  links_.emplace(lid, std::move(link));
  r->lid = lid;
  r->abortPort = server_.abort_port();
  r->maxRecvSize = server_.max_recv();
  r->error = kErrNone;
}

Connection::Link* Connection::link(Device_Link lid, Device_ErrorCode* error) {
  auto it = links_.find(lid);
  *error = it == links_.end() ? kErrInvalidLink : kErrNone;
  return it == links_.end() ? nullptr : &it->second;
}

Connection::Link* Connection::usable_link(Device_Link lid, Device_Flags flags, u_long lock_timeout,
                                          Device_ErrorCode* error) {
  Link* l = link(lid, error);
  if (!l) return nullptr;
  const milliseconds wait{(flags & kWaitLock) ? lock_timeout : 0};
  *error = server_.locks().access(l->lock_key, lid, wait, server_.stopping());
  return *error == kErrNone ? l : nullptr;
}

void Connection::drop_link(Device_Link lid) {
  server_.locks().release(lid);
  links_.erase(lid);
}

void Connection::write(Link& link, const Device_WriteParms& p, Device_WriteResp* r) {
  r->size = 0;
  if (link.interface) {
    r->error = kErrNotSupported;  // the interface takes no messages
    return;
  }
  if (p.data.data_len > server_.max_recv()) {
    r->error = kErrParameter;  // more than create_link allowed
    return;
  }
  // Pieces from before a clear are not part of the message.
  const std::uint64_t clears = server_.clears();
  if (!link.pending.empty() && link.clears != clears) link.pending.clear();
  if (link.pending.empty()) link.clears = clears;
  link.pending.append(p.data.data_val, p.data.data_len);
  if (p.flags & kFlagEnd) {
    server_.bus().log().write(link.pad, link.pending);
    server_.bus().hold(link.pad)->receive(link.pending);
    link.pending.clear();
  }
  r->size = p.data.data_len;
}

void Connection::clear(Link& link) {
  if (link.interface) {
    // DCL: a device clear of every scope; messages under way at the links are dropped.
    server_.bus().clear_all();
    server_.count_clear();
    return;
  }
  server_.bus().log().clear(link.pad);
  server_.bus().hold(link.pad)->device_clear();
  link.pending.clear();
}

// Sleeps until `t`, waking early when the server stops; false when it stops.
bool Connection::sleep_until(Clock::time_point t) {
  while (!server_.stopping()) {
    const auto now = Clock::now();
    if (now >= t) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(t - now, milliseconds(20)));
  }
  return false;
}

bool Connection::read(const rpc_msg& call, Link& link, const Device_ReadParms& p) {
  ScopeBus& bus = server_.bus();
  bus.log().read(link.pad);
  const auto start = Clock::now();
  const auto deadline = start + milliseconds(p.io_timeout);
  const std::size_t want = std::min<std::size_t>(p.requestSize, kMaxReadReply);
  // Bytes that are there at once, unpaced, go out as they are taken from the scope.
  if (want > 0 && bus.options().rate <= 0) {
    ScopeBus::Held scope = bus.hold(link.pad);
    const SimScope::Available ready = scope->output(start) == SimScope::Output::kReady
                                          ? scope->available(start)
                                          : SimScope::Available{};
    const auto count = static_cast<u_int>(std::min<std::uint64_t>(ready.count, want));
    if (count > 0) {
      ReadHead head;
      head.count = count;
      if (count == ready.count && ready.end)
        head.reason = kReasonEnd;
      else if (count == p.requestSize)
        head.reason = kReasonReqCnt;
      // else more is ready: "read again"
      return stream_read(call, std::move(scope), head);
    }
  }
  if (read_buffer_.size() < want) read_buffer_.resize(want);
  std::size_t count = 0;
  ReadHead head;
  while (want > 0) {
    const auto now = Clock::now();
    SimScope::Output out;
    Clock::time_point due;
    {
      // Held for one step at a time: the other links' threads may use the scope meanwhile.
      const ScopeBus::Held scope = bus.hold(link.pad);
      out = scope->output(now);
      // The drop fault: the connection goes away without an answer.
      if (out == SimScope::Output::kDropped) return false;
      // A paced stream is handed over at least every kHandOver, so the client sees it flow.
      const bool hand_over = count > 0 && now - start >= kHandOver;
      if (out == SimScope::Output::kReady && !hand_over) {
        auto chunk = scope->send(std::span(read_buffer_.data() + count, want - count), now);
        count += chunk.count;
        if (chunk.end) {
          head.reason = kReasonEnd;
          break;
        }
        if (count == want) {
          // A reply cut at kMaxReadReply carries reason 0: the client reads again.
          if (count == p.requestSize) head.reason = kReasonReqCnt;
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
    if (!sleep_until(until)) return false;
    if (Clock::now() >= deadline) {
      head.error = kErrIoTimeout;
      break;
    }
  }
  head.count = static_cast<u_int>(count);
  return reply(call, SUCCESS, xdr_proc(xdr_read_head), &head,
               std::span(read_buffer_.data(), count));
}

// The bytes go from the scope to the socket a chunk at a time while the scope is held, so that
// nothing else takes them: the count said in the head is the count sent. A client that takes
// nothing for kHoldLimit gets the rest of its reply from a copy, and the scope is let go.
bool Connection::stream_read(const rpc_msg& call, ScopeBus::Held scope, ReadHead head) {
  const std::size_t head_size = encode_reply(call, SUCCESS, xdr_proc(xdr_read_head), &head);
  if (head_size == 0) return false;
  mark_record(head_size, head.count);
  const auto now = Clock::now();
  chunk_.resize(kStreamChunk);
  std::optional<ScopeBus::Held> held(std::move(scope));
  std::span<const std::uint8_t> unsent(reply_.data(), head_size + 4);
  std::size_t left = head.count;  // still in the scope
  for (;;) {
    if (held) {
      std::size_t sent = 0;
      const RecordStream::Put put = stream_.put(unsent, &sent, kHoldLimit);
      if (put == RecordStream::Put::kFailed) return false;
      unsent = unsent.subspan(sent);
      if (put == RecordStream::Put::kSlow) {
        // The rest of the reply into a copy of its own, and the scope let go.
        std::vector<std::uint8_t> rest(unsent.size() + left);
        std::copy(unsent.begin(), unsent.end(), rest.begin());
        const auto c = (*held)->send(std::span(rest).subspan(unsent.size()), now);
        held.reset();
        if (c.count != left) return false;
        left = 0;
        read_buffer_.swap(rest);
        unsent = std::span(read_buffer_.data(), read_buffer_.size());
        continue;
      }
    } else if (!stream_.put_all(unsent)) {
      return false;
    }
    if (left == 0) break;
    const std::size_t piece = std::min(left, chunk_.size());
    const auto c = (*held)->send(std::span(chunk_.data(), piece), now);
    // Fewer than the scope said it had: half a reply is no reply.
    if (c.count != piece) return false;
    left -= piece;
    unsent = std::span(chunk_.data(), piece);
  }
  held.reset();
  static constexpr std::uint8_t kZeros[4] = {};
  return stream_.put_all(std::span(kZeros, (4 - head.count % 4) % 4));
}

// ---- the port mapper we answer ourselves -------------------------------------------------
// Version 2 (portmap) and versions 3 and 4 (rpcbind), which libtirpc's clients ask first. It
// knows the VXI-11 server and itself, and takes no mapping from others.

bool Connection::serve_portmapper(const rpc_msg& call, XDR* in) {
  const rpcprog_t prog = call.rm_call.cb_prog;
  const rpcvers_t vers = call.rm_call.cb_vers;
  const rpcproc_t proc = call.rm_call.cb_proc;
  Vxi11Server& s = server_;
  if (prog == PMAPPROG && vers == PMAPVERS) {
    switch (proc) {
      case PMAPPROC_NULL:
        return reply(call, SUCCESS, xdr_proc(xdr_void), nullptr);
      case PMAPPROC_GETPORT:
        return answer(call, in, xdr_pmap, xdr_u_long, [&](const pmap& args, u_long& port) {
          if (args.pm_prog == DEVICE_CORE && args.pm_vers == DEVICE_CORE_VERSION &&
              args.pm_prot == IPPROTO_TCP)
            port = s.core_port();
          if (args.pm_prog == PMAPPROG) port = s.portmapper_port();
        });
      case PMAPPROC_DUMP: {
        pmaplist entries[3] = {};
        entries[0].pml_map = pmap{PMAPPROG, PMAPVERS, IPPROTO_TCP, s.portmapper_port()};
        entries[1].pml_map = pmap{PMAPPROG, PMAPVERS, IPPROTO_UDP, s.portmapper_port()};
        entries[2].pml_map = pmap{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, s.core_port()};
        entries[0].pml_next = &entries[1];
        entries[1].pml_next = &entries[2];
        pmaplist* list = &entries[0];
        return reply(call, SUCCESS, xdr_proc(xdr_pmaplist), &list);
      }
      case PMAPPROC_SET:
      case PMAPPROC_UNSET:
        return answer(call, in, xdr_pmap, xdr_bool, [](const pmap&, bool_t& r) { r = FALSE; });
      default:
        return reply(call, PROC_UNAVAIL, nullptr, nullptr);
    }
  }
  if (prog == RPCBPROG && (vers == RPCBVERS || vers == RPCBVERS4)) {
    switch (proc) {
      case NULLPROC:
        return reply(call, SUCCESS, xdr_proc(xdr_void), nullptr);
      case RPCBPROC_GETADDR:
      case RPCBPROC_GETVERSADDR: {
        rpcb args{};
        std::string address;
        if (!xdr_rpcb(in, &args)) {
          xdr_free(xdr_proc(xdr_rpcb), reinterpret_cast<char*>(&args));
          return reply(call, GARBAGE_ARGS, nullptr, nullptr);
        }
        const std::string netid = args.r_netid ? args.r_netid : "";
        if (args.r_prog == DEVICE_CORE && args.r_vers == DEVICE_CORE_VERSION &&
            (netid == "tcp" || netid.empty()))
          address = s.universal_address(s.core_port());
        if (args.r_prog == RPCBPROG && (netid == "tcp" || netid == "udp"))
          address = s.universal_address(s.portmapper_port());
        xdr_free(xdr_proc(xdr_rpcb), reinterpret_cast<char*>(&args));
        char* text = address.data();
        return reply(call, SUCCESS, xdr_proc(xdr_wrapstring), &text);
      }
      case RPCBPROC_SET:
      case RPCBPROC_UNSET:
        return answer(call, in, xdr_rpcb, xdr_bool, [](const rpcb&, bool_t& r) { r = FALSE; });
      default:
        return reply(call, PROC_UNAVAIL, nullptr, nullptr);
    }
  }
  if (prog == PMAPPROG || prog == RPCBPROG) return reply(call, PROG_MISMATCH, nullptr, nullptr);
  return reply(call, PROG_UNAVAIL, nullptr, nullptr);
}

// ---- the server ---------------------------------------------------------------------------

Status Vxi11Server::listen_on(int port, int type, int* fd, std::uint16_t* bound) {
  const std::string where = config_.bind_address + ":" + std::to_string(port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, config_.bind_address.c_str(), &addr.sin_addr) != 1)
    return Status::invalid("VXI-11 server",
                           "\"" + config_.bind_address + "\" is not an IPv4 address");
  *fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (*fd < 0) return posix_error("VXI-11 server: socket");
  int one = 1;
  setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return posix_error("VXI-11 server: listening on " + where);
  if (type == SOCK_STREAM && listen(*fd, 64) != 0)
    return posix_error("VXI-11 server: listening on " + where);
  socklen_t len = sizeof addr;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return Status::ok();
}

Status Vxi11Server::start() {
  max_recv_ = std::max<std::size_t>(config_.vxi11_max_recv, 1024);
  Status s = listen_on(options_.port, SOCK_STREAM, &core_fd_, &core_port_);
  if (s.is_ok()) s = listen_on(0, SOCK_STREAM, &abort_fd_, &abort_port_);
  if (s.is_ok() && options_.own_portmapper) {
    s = listen_on(*options_.own_portmapper, SOCK_STREAM, &pm_tcp_fd_, &pm_port_);
    if (s.is_ok()) s = listen_on(pm_port_, SOCK_DGRAM, &pm_udp_fd_, &pm_port_);
  }
  if (s.is_ok() && options_.registration != Vxi11Options::Registration::kNone)
    s = register_mapping();
  if (!s.is_ok()) return s;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return posix_error("VXI-11 server: pipe");
  thread_ = thread_without_signals([this] { accept_loop(); });
  return Status::ok();
}

std::string Vxi11Server::describe() const {
  return "vxi11 " + config_.bind_address + ":" + std::to_string(core_port_);
}

std::string Vxi11Server::universal_address(std::uint16_t port) const {
  std::string host = config_.bind_address == "0.0.0.0" ? "127.0.0.1" : config_.bind_address;
  return host + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xff);
}

void Vxi11Server::accept_loop() {
  while (!stopping_) {
    pollfd fds[] = {{wake_[0], POLLIN, 0},
                    {core_fd_, POLLIN, 0},
                    {abort_fd_, POLLIN, 0},
                    {pm_tcp_fd_, POLLIN, 0},
                    {pm_udp_fd_, POLLIN, 0}};
    // Woken now and then to join the connections that ended.
    if (poll(fds, std::size(fds), 1000) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents || stopping_) break;
    if (fds[1].revents & POLLIN) accept_on(core_fd_, Service::kCore);
    if (fds[2].revents & POLLIN) accept_on(abort_fd_, Service::kAbort);
    if (fds[3].revents & POLLIN) accept_on(pm_tcp_fd_, Service::kPortmapper);
    if (fds[4].revents & POLLIN) answer_datagram();
    // Connections that ended are joined and closed.
    connections_.remove_if([](const std::unique_ptr<Connection>& c) { return c->done(); });
  }
}

void Vxi11Server::accept_on(int listen_fd, Service service) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (connections_.size() >= kMostConnections) {
    close(fd);
    return;
  }
  // A reply's last piece must not wait for the acknowledgement of the ones before it.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connections_.push_back(std::make_unique<Connection>(*this, fd, service));
  connections_.back()->start();
}

// One look-up by UDP (libtirpc's pmap_getport asks so), answered at once.
void Vxi11Server::answer_datagram() {
  std::uint8_t in[8192];
  sockaddr_storage from{};
  socklen_t from_len = sizeof from;
  const ssize_t n = recvfrom(pm_udp_fd_, in, sizeof in, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n <= 0) return;
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(in), static_cast<u_int>(n), XDR_DECODE);
  char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
  rpc_msg call{};
  call.rm_call.cb_cred.oa_base = cred;
  call.rm_call.cb_verf.oa_base = verf;
  const bool is_getport = xdr_callmsg(&x, &call) && call.rm_direction == CALL &&
                          call.rm_call.cb_prog == PMAPPROG && call.rm_call.cb_vers == PMAPVERS &&
                          call.rm_call.cb_proc == PMAPPROC_GETPORT;
  pmap args{};
  if (!is_getport || !xdr_pmap(&x, &args)) return;
  XDR_DESTROY(&x);
  u_long port = 0;
  if (args.pm_prog == DEVICE_CORE && args.pm_vers == DEVICE_CORE_VERSION &&
      args.pm_prot == IPPROTO_TCP)
    port = core_port_;
  if (args.pm_prog == PMAPPROG) port = pm_port_;
  rpc_msg r{};
  r.rm_xid = call.rm_xid;
  r.rm_direction = REPLY;
  r.rm_reply.rp_stat = MSG_ACCEPTED;
  r.acpted_rply.ar_verf = opaque_auth{AUTH_NONE, nullptr, 0};
  r.acpted_rply.ar_stat = SUCCESS;
  r.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(&port);
  r.acpted_rply.ar_results.proc = xdr_proc(xdr_u_long);
  std::uint8_t out[512];
  xdrmem_create(&x, reinterpret_cast<char*>(out), sizeof out, XDR_ENCODE);
  if (xdr_replymsg(&x, &r))
    sendto(pm_udp_fd_, out, xdr_getpos(&x), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
           from_len);
  XDR_DESTROY(&x);
}

// ---- registration with another portmapper -------------------------------------------------

// A portmapper (version 2) call over TCP to 127.0.0.1:port, bounded by a few seconds; false
// (and *why) when it did not answer.
bool call_portmapper(int port, u_long proc, xdrproc_t args, void* arg, xdrproc_t res, void* result,
                     std::string* why) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A quick look first: libtirpc's connect has no time-out of its own.
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool listens =
      probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int probe_errno = errno;
  if (probe >= 0) close(probe);
  if (!listens) {
    *why = std::strerror(probe_errno);
    if (!why->empty()) (*why)[0] = static_cast<char>(std::tolower((*why)[0]));
    return false;
  }
  int sock = RPC_ANYSOCK;
  CLIENT* client = clnttcp_create(&addr, PMAPPROG, PMAPVERS, &sock, 0, 0);
  if (!client) {
    *why = "no connection";
    return false;
  }
  timeval limit{5, 0};
  const clnt_stat st = clnt_call(client, proc, args, static_cast<caddr_t>(arg), res,
                                 static_cast<caddr_t>(result), limit);
  clnt_destroy(client);  // closes the socket it made
  if (st != RPC_SUCCESS) *why = clnt_sperrno(st);
  return st == RPC_SUCCESS;
}

Status Vxi11Server::register_mapping() {
  const int at = options_.portmapper;
  const std::string where = "the portmapper at 127.0.0.1:" + std::to_string(at);
  const std::string what = "registering the VXI-11 server";
  pmap map{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
  u_long mapped = 0;
  std::string why;
  if (!call_portmapper(at, PMAPPROC_GETPORT, xdr_proc(xdr_pmap), &map, xdr_proc(xdr_u_long),
                       &mapped, &why))
    return Status::unavailable(what, where + " did not answer (" + why +
                                         "): start rpcbind, or have this server answer "
                                         "look-ups itself with --portmap");
  if (mapped != 0 && options_.registration != Vxi11Options::Registration::kReplace)
    return Status::unavailable(
        what, where + " maps VXI-11 (program 395183, version 1) to TCP port " +
                  std::to_string(mapped) +
                  " already, another server's: stop that server, remove the mapping "
                  "(rpcinfo -d 395183 1) or take it over with --rpcbind-replace");
  const bool system = at == 111;
  if (mapped != 0) {
    bool_t done = FALSE;
    if (system)
      done = pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
    else
      call_portmapper(at, PMAPPROC_UNSET, xdr_proc(xdr_pmap), &map, xdr_proc(xdr_bool), &done,
                      &why);
    if (!done)
      return Status::unavailable(what,
                                 where + " kept the mapping of port " + std::to_string(mapped));
  }
  bool_t set = FALSE;
  map.pm_port = core_port_;
  if (system)
    set = pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, core_port_);
  else
    call_portmapper(at, PMAPPROC_SET, xdr_proc(xdr_pmap), &map, xdr_proc(xdr_bool), &set, &why);
  if (!set) return Status::unavailable(what, where + " did not take the mapping");
  registered_ = true;
  return Status::ok();
}

// Only our own mapping goes: one that another server took over since stays.
void Vxi11Server::unregister_mapping() {
  if (!registered_) return;
  registered_ = false;
  const int at = options_.portmapper;
  pmap map{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
  u_long mapped = 0;
  std::string why;
  if (!call_portmapper(at, PMAPPROC_GETPORT, xdr_proc(xdr_pmap), &map, xdr_proc(xdr_u_long),
                       &mapped, &why) ||
      mapped != core_port_)
    return;
  if (at == 111) {
    pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
    return;
  }
  bool_t done = FALSE;
  call_portmapper(at, PMAPPROC_UNSET, xdr_proc(xdr_pmap), &map, xdr_proc(xdr_bool), &done, &why);
}

void Vxi11Server::stop() {
  std::lock_guard lock(stop_mutex_);
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  locks_.wake();
  if (thread_.joinable()) {
    [[maybe_unused]] auto n = write(wake_[1], "x", 1);
    thread_.join();
  }
  // Each connection's thread sees the stop within a slice of its wait.
  connections_.clear();
  unregister_mapping();
  for (int* fd : {&core_fd_, &abort_fd_, &pm_tcp_fd_, &pm_udp_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace

Status start_vxi11(const ServerConfig& config, const Vxi11Options& options,
                   std::unique_ptr<ScopeServer>* out) {
  auto server = std::make_unique<Vxi11Server>(config, options);
  Status s = server->start();
  if (!s.is_ok()) return s;  // the destructor undoes what was done
  *out = std::move(server);
  return Status::ok();
}

}  // namespace harkopix::servers
