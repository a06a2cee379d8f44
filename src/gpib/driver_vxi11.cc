// The vxi11 back end: a VXI-11 LAN/GPIB gateway ("vxi11://host/gpib0": device N is the link
// "gpib0,N") or an instrument that speaks VXI-11 itself ("vxi11://host/inst0": one link, the
// GPIB address is not used), over one core channel. The portmapper on port 111 is asked for
// the core channel's port unless the URI gives one.
//
// Links are made when an address is first used and kept per address until the bus goes away,
// which destroys them. When the connection breaks, the operation under way fails and the next
// one connects anew. No call waits longer than about a second inside the server: a long
// device time-out is spent in a series of calls.
//
// The calls go through our own RPC connection (gpib/rpc_connection.h), not libtirpc's client:
// the data of a device_read reply is read from the socket straight into the caller's buffer,
// and handed out a piece (kPiece) at a time while the rest of the reply still comes, so that
// the read-to-file operation writes one piece while the next arrives. A reply under way that
// the caller leaves unread (it stopped reading, or makes another call) spends the connection.
//
// Every RPC, the portmapper's included, has a deadline of its own, which the connection's
// waits for the socket keep: a gateway that trickles its answer or never gives one is cut off
// there, and a request to stop (base/stop_request.h) cuts the call within a fraction of a
// second. The pieces of a device_read reply share the deadline of its call. A cut connection
// counts as lost, like a broken one.
#include <netinet/in.h>
#include <rpc/rpc.h>  // before the other rpc headers, which need its types
//
#include <rpc/pmap_prot.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii_case.h"
#include "base/host_lookup.h"
#include "base/seconds_text.h"
#include "base/stop_request.h"
#include "base/tcp_connect.h"
#include "gpib/backend_settings.h"
#include "gpib/bus_driver.h"
#include "gpib/bus_trace.h"
#include "gpib/driver_factory.h"
#include "gpib/rpc_connection.h"
#include "gpib/vxi11_reply.h"
#include "protocol/vxi11_errors.h"
#include "protocol/vxi11_rpc.h"

namespace harkopix::gpib {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest io_timeout of one call; longer waits are a series of calls.
constexpr milliseconds kSlice{1000};
// What an RPC may take beyond the io_timeout it carries before the server counts as gone.
constexpr milliseconds kRpcMargin{10000};
// Connecting, the portmapper and create_link.
constexpr milliseconds kSetupTimeout{5000};
// The name service, which may try more than one server.
constexpr milliseconds kLookupTimeout{10000};
// All destroy_link calls of the bus's end together; after a stop request, when the end must
// come at once. The gateway frees the links of a closed connection anyway.
constexpr milliseconds kTeardown{2000};
constexpr milliseconds kTeardownAfterStop{500};
// Between a reply that brought nothing (no data, no end) and the next call, so that a gateway
// that answers at once keeps neither side busy.
constexpr milliseconds kRetryPause{10};
// Block size of the read-to-file operation: each device_read asks for this much. Few calls
// for a large hardcopy, so that little time goes between the end of one reply and the start
// of the next; only a piece of it is in memory at a time.
constexpr std::size_t kBlock = 16u << 20;
// The most of a device_read reply that one read hands out: the read-to-file operation writes
// it to the file while the next piece comes in.
constexpr std::size_t kPiece = 1u << 20;

// Sleeps before a call that follows one which brought nothing, never past `deadline`.
void pause_before_retry(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left > Clock::duration::zero())
    std::this_thread::sleep_for(std::min<Clock::duration>(left, kRetryPause));
}

// What an operation's time-out left undone, in the words of each operation.
constexpr const char* kReadTimedOut = "no end of message within the time-out";
constexpr const char* kClearTimedOut = "the instrument did not take the clear within the time-out";
constexpr const char* kInterfaceClearTimedOut =
    "the gateway did not end the interface clear within the time-out";

// How long since `start`, as a message gives it: to a tenth of a second ("5 s", "10.1 s").
std::string seconds_since(Clock::time_point start) {
  const std::chrono::duration<double> took = Clock::now() - start;
  return seconds_text(std::chrono::duration<double>(std::round(took.count() * 10) / 10));
}

// A core channel call by its name in the protocol, for the bus trace.
std::string procedure_name(rpcproc_t proc) {
  switch (proc) {
    case vxi11::kCreateLink:
      return "create_link";
    case vxi11::kDeviceWrite:
      return "device_write";
    case vxi11::kDeviceRead:
      return "device_read";
    case vxi11::kDeviceClear:
      return "device_clear";
    case vxi11::kDeviceDocmd:
      return "device_docmd";
    case vxi11::kDeviceLock:
      return "device_lock";
    case vxi11::kDeviceUnlock:
      return "device_unlock";
    case vxi11::kDestroyLink:
      return "destroy_link";
    default:
      return "procedure " + std::to_string(proc);
  }
}

// A VXI-11 error code other than kErrNone as a Status, of the code its row gives (a code
// without a row is an I/O error); an I/O timeout is told in `timed_out`, the words of the
// operation.
Status device_error(const std::string& what, long decoded, const char* timed_out = kReadTimedOut) {
  const vxi11::ErrorRow* row = vxi11::error_row(vxi11::signed_error(decoded));
  const Status::Code kind = row ? row->code : Status::Code::kIoError;
  switch (kind) {
    case Status::Code::kTimeout:
      return Status::timeout(what, timed_out);
    case Status::Code::kNoListener:
      return Status::no_listener(what,
                                 "no device at that address (" + vxi11::error_words(decoded) + ")");
    default:
      return Status::with_code(kind, what, "the gateway answered " + vxi11::error_words(decoded));
  }
}

// A write whose device time-out ran out before the instrument took all of the message.
Status write_timed_out(const std::string& what, std::size_t sent, std::size_t size) {
  return Status::timeout(what, "the instrument took " + std::to_string(sent) + " of the " +
                                   std::to_string(size) +
                                   " bytes of the message within the time-out");
}

// What to do about a link the gateway refused, by the error it gave.
std::string link_advice(long decoded) {
  switch (vxi11::signed_error(decoded)) {
    case vxi11::kErrLocked:
      return "another client holds the lock on that device; wait until it lets go, or ask "
             "whoever uses it to";
    case vxi11::kErrSyntax:
      return "the gateway did not take the device name; check it in the URI (vxi11://host/gpib0 "
             "for a gateway, whose devices are gpib0,N; vxi11://host/inst0 for an instrument "
             "that speaks VXI-11 itself)";
    case vxi11::kErrChannelEstablished:
      return "the gateway says the channel is already established, so it may still hold the "
             "link of an earlier connection; try again in a moment, or restart the gateway";
    default:
      return "check the gateway (its status page or log) and try again";
  }
}

class Vxi11Bus : public Bus {
 public:
  explicit Vxi11Bus(Vxi11Settings settings)
      : uri_(std::move(settings.uri)),
        host_(std::move(settings.host)),
        port_(settings.port),
        interface_(std::move(settings.device)),
        instrument_(settings.instrument) {}
  ~Vxi11Bus() override;

  Status open() override;
  Status interface_clear() override;
  Status device_clear(int pad, Timeout timeout) override;
  Status write(int pad, std::span<const std::uint8_t> data, Timeout timeout) override;
  Status read(int pad, std::span<std::uint8_t> buffer, Timeout timeout, std::size_t* count,
              bool* end) override;
  Status lock(int pad, milliseconds wait, bool* in_use) override;
  Status unlock(int pad) override;
  std::size_t preferred_block_size() const override { return kBlock; }
  bool reads_end_with_the_message() const override { return true; }
  Reach reach() const override { return instrument_ ? Reach::kOneInstrument : Reach::kBus; }
  void set_trace(BusTrace* trace) override { trace_ = trace; }
  // A gateway passes on what a device sends when a link reads from its address.
  Status listen_only() override { return cannot_listen("a VXI-11 gateway"); }

 private:
  struct Link {
    Device_Link lid = 0;
    std::size_t max_recv = 1024;
    bool locked = false;  // this link holds the device's lock
  };
  // The flags of a call on `link` besides its own: waitlock while the link holds the lock.
  static Device_Flags lock_flags(const Link& link) {
    return link.locked ? vxi11::kFlagWaitLock : 0;
  }
  // The device_read reply whose data is being read.
  struct Reading {
    int pad = 0;
    long error = 0;
    long reason = 0;
    Clock::time_point deadline;       // of the device time-out of the read that made the call
    Clock::time_point call_deadline;  // of the call: every piece of its reply is read by then
    milliseconds budget{};            // the call's, for the message when it is cut
  };

  // The portmapper (unless the URI gave the port) and the core channel at address_.
  Status connect_core();
  // A TCP connection to address_ at `port`, within kSetupTimeout.
  Status connect_to(int port, int* fd) {
    return tcp_connect_to(uri_, address_, port, kSetupTimeout, TcpMode::kNonBlocking, fd);
  }
  // The core channel's port from the portmapper at address_: its connection and its answer
  // within kSetupTimeout together.
  Status ask_portmapper(int* port);
  // Whether a call can be made on the core channel now; a reply left unread spends it.
  Status ready_for_call(const std::string& what, bool stoppable);
  // A call's outcome as a Status; a cut or broken connection is lost.
  Status settle(const std::string& what, RpcConnection::Outcome outcome, const std::string& words,
                milliseconds budget);
  // One call on the core channel; a failed call says why in words. A stoppable call is not
  // made once a stop was requested.
  // In the bus trace with the error code of its answer (every answer of the core channel
  // begins with one).
  template <typename Answer>
  Status call(const std::string& what, rpcproc_t proc, xdrproc_t args, void* arg, xdrproc_t res,
              Answer* answer, milliseconds budget, bool stoppable = true) {
    Status s = call_raw(what, proc, args, arg, res, answer, budget, stoppable);
    if (trace_)
      trace_->detail("vxi11", procedure_name(proc) + ": " +
                                  (s.is_ok() ? vxi11::error_words(answer->error) : s.message()));
    return s;
  }
  Status call_raw(const std::string& what, rpcproc_t proc, xdrproc_t args, void* arg, xdrproc_t res,
                  void* result, milliseconds budget, bool stoppable);
  // A device_read call for at most `room` bytes; on success reading_ holds its reply.
  Status start_read(const std::string& what, const Link& link, int pad, u_int room,
                    Clock::time_point deadline);
  // The next piece of the reply under way into `buffer`, added to *count.
  Status take_piece(const std::string& what, std::span<std::uint8_t> buffer, std::size_t* count);
  // After a reply's last byte: whether the read is done, and with what.
  std::optional<Status> after_reply(const std::string& what, std::size_t count, bool* end);
  // A reply under way that nobody reads any more spends the connection.
  void abandon_reply();
  Status link_for(const std::string& device, Link** link);
  Status device_link(int pad, Link** link) {
    return link_for(instrument_ ? interface_ : interface_ + "," + std::to_string(pad), link);
  }

  const std::string uri_, host_;
  const std::optional<int> port_;
  const std::string interface_;  // "gpib0", or "inst0" for an instrument
  const bool instrument_;
  HostAddress address_;  // the host, port not set
  std::unique_ptr<RpcConnection> core_;
  Status lost_;  // set when the connection broke; the next link_for() connects anew
  std::map<std::string, Link> links_;
  std::optional<Reading> reading_;  // while a device_read reply's data is being read
  BusTrace* trace_ = nullptr;
};

Vxi11Bus::~Vxi11Bus() {
  abandon_reply();
  if (!core_) return;
  // Once a stop was requested the links get a short budget that the stop does not cut; before
  // that a longer one, which a stop that comes during it ends. None when the connection is lost
  // (a call was cut: lost_ is set, and call() makes no more).
  const bool stopping = stop_requested();
  const auto deadline = Clock::now() + (stopping ? kTeardownAfterStop : kTeardown);
  for (auto& [name, link] : links_) {
    const auto left = std::chrono::floor<milliseconds>(deadline - Clock::now());
    if (!lost_.is_ok() || left <= milliseconds(0)) break;
    Device_Error result{};
    call("closing the link to " + name, vxi11::kDestroyLink, vxi11::xdr_proc(xdr_Device_Link),
         &link.lid, vxi11::xdr_proc(xdr_Device_Error), &result, left, !stopping);
  }
}

// Asks the portmapper (version 2, over TCP) for the core channel's TCP port.
Status Vxi11Bus::ask_portmapper(int* port) {
  const std::string nobody = "the portmapper at " + host_ + " did not answer";
  const auto started = Clock::now();
  int fd = -1;
  Status s = connect_to(PMAPPORT, &fd);
  if (!s.is_ok()) return Status::unavailable(uri_, nobody + " (" + s.detail() + ")");
  RpcConnection pm(fd, PMAPPROG, PMAPVERS);
  pmap query{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
  u_long answer = 0;
  std::string words;
  const RpcConnection::Outcome o =
      pm.call(PMAPPROC_GETPORT, vxi11::xdr_proc(xdr_pmap), &query, vxi11::xdr_proc(xdr_u_long),
              &answer, {started + kSetupTimeout}, &words);
  if (o == RpcConnection::Outcome::kStopped) return stop_status(uri_);
  if (o == RpcConnection::Outcome::kTimedOut)
    return Status::unavailable(uri_, nobody + " (no answer within " + seconds_since(started) + ")");
  if (o != RpcConnection::Outcome::kOk)
    return Status::unavailable(uri_, nobody + " (" + words + ")");
  const std::string in_the_uri = "give the port in the URI (vxi11://host:port/" + interface_ + ")";
  if (answer == 0)
    return Status::unavailable(uri_, "the portmapper at " + host_ +
                                         " knows no VXI-11 server (no entry for program "
                                         "0x0607AF); check that the gateway's server runs, or " +
                                         in_the_uri);
  if (answer > 65535)
    return Status::unavailable(uri_, "the portmapper at " + host_ + " gave " +
                                         std::to_string(answer) +
                                         " as the VXI-11 server's port, which no TCP port can be "
                                         "(1 to 65535); check the gateway, or " +
                                         in_the_uri);
  *port = static_cast<int>(answer);
  return Status::ok();
}

Status Vxi11Bus::open() {
  if (core_) return Status::ok();
  std::vector<HostAddress> addresses;
  Status s = look_up_host(uri_, host_, kLookupTimeout, &addresses);
  if (!s.is_ok()) return s;
  // Each address of the host in turn ("localhost" may be ::1 before 127.0.0.1); the first
  // one's failure is the one reported, with how many were tried and how long they took.
  const auto started = Clock::now();
  Status first;
  for (const HostAddress& a : addresses) {
    address_ = a;
    s = connect_core();
    if (s.is_ok()) return s;
    if (&a == &addresses.front()) first = s;
    if (stop_requested()) return first;
  }
  if (addresses.size() == 1) return first;
  return Status::with_code(first.code(), first.context(),
                           first.detail() + "; the " + std::to_string(addresses.size()) +
                               " addresses of " + host_ + " were tried, " + seconds_since(started) +
                               " in all");
}

Status Vxi11Bus::connect_core() {
  if (stop_requested()) return stop_status(uri_);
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
  core_ = std::make_unique<RpcConnection>(fd, DEVICE_CORE, DEVICE_CORE_VERSION);
  lost_ = Status::ok();
  return Status::ok();
}

void Vxi11Bus::abandon_reply() {
  if (!reading_) return;
  reading_.reset();
  if (core_ && core_->in_reply() && lost_.is_ok())
    lost_ = Status::aborted(uri_, "the connection to the gateway was closed with a reply unread");
}

Status Vxi11Bus::ready_for_call(const std::string& what, bool stoppable) {
  abandon_reply();
  if (!core_) return Status::unavailable(what, "the gateway is not connected");
  if (!lost_.is_ok()) return lost_.within(what);
  if (stoppable && stop_requested()) return stop_status(what);
  return Status::ok();
}

Status Vxi11Bus::settle(const std::string& what, RpcConnection::Outcome outcome,
                        const std::string& words, milliseconds budget) {
  switch (outcome) {
    case RpcConnection::Outcome::kStopped:
      lost_ =
          Status::aborted(uri_, "the connection to the gateway was closed on a request to stop");
      return stop_status(what);
    case RpcConnection::Outcome::kTimedOut:
      // A late answer, or the rest of one, would come on this connection: a new one is made.
      lost_ = Status::timeout(uri_, "the connection to the gateway was closed after a time-out");
      return Status::timeout(
          what, "the gateway " + host_ + " gave no whole answer within " + seconds_text(budget));
    case RpcConnection::Outcome::kOk:
      return Status::ok();
    case RpcConnection::Outcome::kBroken:
      lost_ = Status::aborted(uri_, "the connection to the gateway was lost");
      return lost_.within(what);
    case RpcConnection::Outcome::kGarbled:
      // The rest of what came may still be on its way: the connection is not used again.
      lost_ = Status::aborted(uri_, "the connection to the gateway was closed after a bad answer");
      return Status::io_error(what, "the gateway's answer: " + words);
    case RpcConnection::Outcome::kRefused:
      return Status::io_error(what, "the gateway's answer: " + words);
  }
  return Status::internal(what, "unknown outcome");
}

Status Vxi11Bus::call_raw(const std::string& what, rpcproc_t proc, xdrproc_t args, void* arg,
                          xdrproc_t res, void* result, milliseconds budget, bool stoppable) {
  Status s = ready_for_call(what, stoppable);
  if (!s.is_ok()) return s;
  std::string words;
  const RpcConnection::Outcome o =
      core_->call(proc, args, arg, res, result, {Clock::now() + budget, stoppable}, &words);
  return settle(what, o, words, budget);
}

Status Vxi11Bus::link_for(const std::string& device, Link** out) {
  abandon_reply();
  if (!core_ || !lost_.is_ok()) {
    // The connection broke earlier (the gateway restarted, say): a new one, with new links.
    core_.reset();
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
        "the gateway refused the link to " + device + " (" + vxi11::error_words(r.error) + ")";
    if (e.code() == Status::Code::kNoListener)  // the caller's advice fits: no such device
      return Status::no_listener(uri_, refused);
    return Status::with_code(
        e.code() == Status::Code::kTimeout ? Status::Code::kUnavailable : e.code(), uri_,
        refused + "; " + link_advice(r.error));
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
  std::array<std::uint8_t, 64> data_out;  // interface clear returns none
  vxi11::DocmdInto r{data_out.data(), static_cast<u_int>(data_out.size())};
  s = call("interface clear", vxi11::kDeviceDocmd, vxi11::xdr_proc(xdr_Device_DocmdParms), &p,
           vxi11::xdr_proc(vxi11::xdr_docmd_into), &r, kSlice + kRpcMargin);
  if (!s.is_ok()) return s;
  return r.error == vxi11::kErrNone
             ? Status::ok()
             : device_error("interface clear", r.error, kInterfaceClearTimedOut);
}

Status Vxi11Bus::device_clear(int pad, Timeout timeout) {
  const std::string what = "clearing the instrument at address " + std::to_string(pad);
  Link* link = nullptr;
  Status s = device_link(pad, &link);
  if (!s.is_ok()) return s;
  const auto deadline = deadline_after(timeout);
  for (;;) {
    const milliseconds io = slice(deadline);
    Device_GenericParms p{link->lid, lock_flags(*link), static_cast<u_long>(io.count()),
                          static_cast<u_long>(io.count())};
    Device_Error r{};
    s = call(what, vxi11::kDeviceClear, vxi11::xdr_proc(xdr_Device_GenericParms), &p,
             vxi11::xdr_proc(xdr_Device_Error), &r, io + kRpcMargin);
    if (!s.is_ok()) return s;
    if (r.error != vxi11::kErrIoTimeout || Clock::now() >= deadline)
      return r.error == vxi11::kErrNone ? Status::ok()
                                        : device_error(what, r.error, kClearTimedOut);
    pause_before_retry(deadline);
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
    const std::size_t piece = std::min(data.size() - sent, link->max_recv);
    const bool last = sent + piece == data.size();
    const milliseconds io = slice(deadline);
    Device_WriteParms p{};
    p.lid = link->lid;
    p.io_timeout = static_cast<u_long>(io.count());
    p.lock_timeout = p.io_timeout;
    p.flags = (last ? vxi11::kFlagEnd : 0) | lock_flags(*link);
    p.data.data_len = static_cast<u_int>(piece);
    p.data.data_val = const_cast<char*>(reinterpret_cast<const char*>(data.data() + sent));
    Device_WriteResp r{};
    s = call(what, vxi11::kDeviceWrite, vxi11::xdr_proc(xdr_Device_WriteParms), &p,
             vxi11::xdr_proc(xdr_Device_WriteResp), &r, io + kRpcMargin);
    if (!s.is_ok()) return s;
    const std::size_t taken = std::min<std::size_t>(r.size, piece);
    sent += taken;
    if (r.error != vxi11::kErrNone && r.error != vxi11::kErrIoTimeout)
      return device_error(what, r.error);
    if (sent < data.size()) {
      // The device time-out bounds the whole message, however the gateway takes it.
      if (Clock::now() >= deadline) return write_timed_out(what, sent, data.size());
      if (taken == 0) pause_before_retry(deadline);
    }
  } while (sent < data.size());
  return Status::ok();
}

Status Vxi11Bus::start_read(const std::string& what, const Link& link, int pad, u_int room,
                            Clock::time_point deadline) {
  const milliseconds io = slice(deadline);
  const milliseconds budget = io + kRpcMargin;
  Status s = ready_for_call(what, true);
  if (!s.is_ok()) return s;
  Device_ReadParms p{};
  p.lid = link.lid;
  p.requestSize = room;
  p.io_timeout = static_cast<u_long>(io.count());
  p.lock_timeout = p.io_timeout;
  p.flags = lock_flags(link);
  std::uint32_t fields[2] = {};  // error, reason
  std::uint32_t length = 0;
  std::string words;
  const auto call_deadline = Clock::now() + budget;
  const RpcConnection::Outcome o =
      core_->call_for_data(vxi11::kDeviceRead, vxi11::xdr_proc(xdr_Device_ReadParms), &p, fields,
                           &length, room, {call_deadline}, &words);
  s = settle(what, o, words, budget);
  if (trace_)
    trace_->detail(
        "vxi11", s.is_ok()
                     ? "device_read: " + vxi11::error_words(static_cast<std::int32_t>(fields[0])) +
                           ", reason " + std::to_string(fields[1]) + ", " + std::to_string(length) +
                           " bytes"
                     : "device_read: " + s.message());
  if (!s.is_ok()) return s;
  // The words are XDR longs: signed.
  reading_ = Reading{pad,
                     static_cast<std::int32_t>(fields[0]),
                     static_cast<std::int32_t>(fields[1]),
                     deadline,
                     call_deadline,
                     budget};
  return Status::ok();
}

Status Vxi11Bus::take_piece(const std::string& what, std::span<std::uint8_t> buffer,
                            std::size_t* count) {
  const std::span<std::uint8_t> room =
      buffer.subspan(*count, std::min(buffer.size() - *count, kPiece));
  std::size_t got = 0;
  std::string words;
  const RpcConnection::Outcome o = core_->read_data(room, &got, {reading_->call_deadline}, &words);
  *count += got;
  Status s = settle(what, o, words, reading_->budget);
  if (!s.is_ok()) reading_.reset();
  return s;
}

std::optional<Status> Vxi11Bus::after_reply(const std::string& what, std::size_t count, bool* end) {
  const Reading r = *reading_;
  reading_.reset();
  if (r.error == vxi11::kErrNone) {
    if (r.reason & vxi11::kReasonEnd) {
      *end = true;
      return Status::ok();
    }
    if (count > 0) return Status::ok();  // the rest follows in the next read
  } else {
    if (r.error != vxi11::kErrIoTimeout) return device_error(what, r.error);
    if (Clock::now() >= r.deadline) return device_error(what, r.error);
    if (count > 0) return Status::ok();
  }
  // Nothing came (reason 0, "read again", or an io_timeout): it counts against the device
  // time-out like any wait, whether the gateway took its time or answered at once.
  if (Clock::now() >= r.deadline) return device_error(what, vxi11::kErrIoTimeout);
  return std::nullopt;
}

Status Vxi11Bus::read(int pad, std::span<std::uint8_t> buffer, Timeout timeout, std::size_t* count,
                      bool* end) {
  *count = 0;
  *end = false;
  const std::string what = "reading from the instrument at address " + std::to_string(pad);
  if (buffer.empty()) return Status::ok();
  // The reply under way goes on where the last read left it.
  const bool going_on = reading_ && reading_->pad == pad && core_ && core_->in_reply();
  if (!going_on) {
    Link* link = nullptr;
    Status s = device_link(pad, &link);
    if (!s.is_ok()) return s;
    const auto deadline = deadline_after(timeout);
    const auto room = static_cast<u_int>(std::min<std::size_t>(buffer.size(), 1u << 30));
    for (;;) {
      s = start_read(what, *link, pad, room, deadline);
      if (!s.is_ok()) return s;
      if (core_->in_reply()) break;  // data comes
      if (std::optional<Status> done = after_reply(what, 0, end)) return *done;
      pause_before_retry(deadline);
    }
  }
  Status s = take_piece(what, buffer, count);
  if (!s.is_ok() || core_->in_reply()) return s;
  // The reply's last byte came: its error and reason say how the read ends.
  std::optional<Status> done = after_reply(what, *count, end);
  return done ? *done : Status::ok();
}

Status Vxi11Bus::lock(int pad, milliseconds wait, bool* in_use) {
  *in_use = false;
  const std::string what = "locking the instrument at address " + std::to_string(pad);
  Link* link = nullptr;
  Status s = device_link(pad, &link);
  if (!s.is_ok() || link->locked) return s;
  // With waitlock the gateway itself waits up to lock_timeout for another link's lock to go.
  Device_LockParms p{link->lid, vxi11::kFlagWaitLock, static_cast<u_long>(wait.count())};
  Device_Error r{};
  s = call(what, vxi11::kDeviceLock, vxi11::xdr_proc(xdr_Device_LockParms), &p,
           vxi11::xdr_proc(xdr_Device_Error), &r, wait + kRpcMargin);
  if (!s.is_ok()) return s;
  switch (vxi11::signed_error(r.error)) {
    case vxi11::kErrNone:
      link->locked = true;
      return Status::ok();
    case vxi11::kErrLocked:
      *in_use = true;
      return Status::unavailable(what, "another client holds the lock of that device (" +
                                           vxi11::error_words(r.error) + ")");
    case vxi11::kErrNotSupported:
      return Status::ok();  // a gateway without locks: the calls go as they would without
    default:
      return device_error(what, r.error);
  }
}

Status Vxi11Bus::unlock(int pad) {
  auto it = links_.find(instrument_ ? interface_ : interface_ + "," + std::to_string(pad));
  if (it == links_.end() || !it->second.locked) return Status::ok();
  it->second.locked = false;
  if (!core_ || !lost_.is_ok() || (reading_ && core_->in_reply())) {
    // The connection is spent (a call was cut, a reply is left unread): it is closed now, so
    // that the gateway drops the lock with it rather than when this program ends.
    reading_.reset();
    core_.reset();
    links_.clear();
    return Status::ok();
  }
  // After a request to stop the call gets a short budget that the stop does not cut.
  const bool stopping = stop_requested();
  Device_Error r{};
  Device_Link lid = it->second.lid;
  Status s =
      call("unlocking the instrument at address " + std::to_string(pad), vxi11::kDeviceUnlock,
           vxi11::xdr_proc(xdr_Device_Link), &lid, vxi11::xdr_proc(xdr_Device_Error), &r,
           stopping ? kTeardownAfterStop : kTeardown, !stopping);
  if (!s.is_ok()) return s;
  return r.error == vxi11::kErrNone
             ? Status::ok()
             : device_error("unlocking the instrument at address " + std::to_string(pad), r.error);
}

}  // namespace

Status make_vxi11_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver) {
  Vxi11Settings settings;
  Status s = parse_vxi11_settings(uri, &settings);
  if (!s.is_ok()) return s;
  *driver = std::make_unique<BusDriver>(std::make_unique<Vxi11Bus>(std::move(settings)));
  return Status::ok();
}

}  // namespace harkopix::gpib
