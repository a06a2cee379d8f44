// harkopix-scope's VXI-11 server as a gateway shared by many clients, each a connection of its
// own over loopback made by a small client here (ONC RPC through the program's RpcConnection):
// a client that stops reading its reply holds up nobody else, and the device lock does what
// VXI-11 says: another link's call fails with error 11 or waits (waitlock) up to its
// lock_timeout, an unlock without the lock is error 12, and a link that goes (destroy_link,
// its connection closing) lets its lock go.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gpib/rpc_connection.h"
#include "protocol/vxi11_rpc.h"
#include "scope_process.h"
#include "sim/sim_scope.h"

namespace harkopix {
namespace {

using gpib::RpcConnection;
using std::chrono::milliseconds;
using testing::ScopeProcess;
using Clock = std::chrono::steady_clock;

constexpr long kWaitLock = 0x1;
constexpr rpcproc_t kDeviceLock = 18, kDeviceUnlock = 19;
constexpr const char* kId = "ID TEK/11801B,V2.3,FV:1.0";

// One connection to the core channel, one call at a time; every call is answered within 30 s
// or the test fails.
class Client {
 public:
  // `receive_buffer` > 0 makes the socket's receive buffer that small (a client that takes
  // little at a time).
  explicit Client(int port, int receive_buffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    rpc_ = std::make_unique<RpcConnection>(fd, DEVICE_CORE, DEVICE_CORE_VERSION);
  }
  bool connected() const { return connected_; }

  // The error of create_link (and the link in *lid).
  long link(const std::string& device, Device_Link* lid, bool lock = false,
            u_long lock_timeout = 0) {
    Create_LinkParms p{};
    p.lockDevice = lock;
    p.lock_timeout = lock_timeout;
    p.device = const_cast<char*>(device.c_str());
    Create_LinkResp r{};
    if (!call(vxi11::kCreateLink, vxi11::xdr_proc(xdr_Create_LinkParms), &p,
              vxi11::xdr_proc(xdr_Create_LinkResp), &r))
      return -1;
    *lid = r.lid;
    return vxi11::signed_error(r.error);
  }
  long write(Device_Link lid, const std::string& text, long flags = 0, u_long lock_timeout = 0) {
    Device_WriteParms p{};
    p.lid = lid;
    p.io_timeout = 5000;
    p.lock_timeout = lock_timeout;
    p.flags = flags | vxi11::kFlagEnd;
    p.data.data_len = static_cast<u_int>(text.size());
    p.data.data_val = const_cast<char*>(text.data());
    Device_WriteResp r{};
    if (!call(vxi11::kDeviceWrite, vxi11::xdr_proc(xdr_Device_WriteParms), &p,
              vxi11::xdr_proc(xdr_Device_WriteResp), &r))
      return -1;
    return vxi11::signed_error(r.error);
  }
  // device_reads until the message ends (or one fails): the error of the last.
  long read(Device_Link lid, std::string* message, long flags = 0, u_long lock_timeout = 0) {
    message->clear();
    for (;;) {
      Device_ReadParms p{};
      p.lid = lid;
      p.requestSize = 32u << 10;  // what a whole reply of RpcConnection::call may carry
      p.io_timeout = 5000;
      p.lock_timeout = lock_timeout;
      p.flags = flags;
      Device_ReadResp r{};
      if (!call(vxi11::kDeviceRead, vxi11::xdr_proc(xdr_Device_ReadParms), &p,
                vxi11::xdr_proc(xdr_Device_ReadResp), &r))
        return -1;
      message->append(r.data.data_val, r.data.data_len);
      const long error = vxi11::signed_error(r.error);
      const bool end = (r.reason & vxi11::kReasonEnd) != 0;
      xdr_free(vxi11::xdr_proc(xdr_Device_ReadResp), reinterpret_cast<char*>(&r));
      if (error != vxi11::kErrNone || end) return error;
    }
  }
  // A device_read of `request` bytes whose reply is left unread past its head.
  bool read_and_stall(Device_Link lid, u_int request) {
    Device_ReadParms p{};
    p.lid = lid;
    p.requestSize = request;
    p.io_timeout = 5000;
    std::uint32_t fields[2] = {};
    std::uint32_t length = 0;
    std::string words;
    return rpc_->call_for_data(vxi11::kDeviceRead, vxi11::xdr_proc(xdr_Device_ReadParms), &p,
                               fields, &length, request, wait(),
                               &words) == RpcConnection::Outcome::kOk;
  }
  long clear(Device_Link lid) {
    Device_GenericParms p{lid, 0, 0, 5000};
    Device_Error r{};
    if (!call(vxi11::kDeviceClear, vxi11::xdr_proc(xdr_Device_GenericParms), &p,
              vxi11::xdr_proc(xdr_Device_Error), &r))
      return -1;
    return vxi11::signed_error(r.error);
  }
  long lock(Device_Link lid, long flags, u_long lock_timeout) {
    Device_LockParms p{lid, flags, lock_timeout};
    Device_Error r{};
    if (!call(kDeviceLock, vxi11::xdr_proc(xdr_Device_LockParms), &p,
              vxi11::xdr_proc(xdr_Device_Error), &r))
      return -1;
    return vxi11::signed_error(r.error);
  }
  long unlock(Device_Link lid) { return on_link(kDeviceUnlock, lid); }
  long destroy(Device_Link lid) { return on_link(vxi11::kDestroyLink, lid); }

 private:
  static RpcConnection::Wait wait() { return {Clock::now() + std::chrono::seconds(30), false}; }
  bool call(rpcproc_t proc, xdrproc_t args, const void* arg, xdrproc_t res, void* result) {
    std::string words;
    const RpcConnection::Outcome o = rpc_->call(proc, args, arg, res, result, wait(), &words);
    EXPECT_EQ(o, RpcConnection::Outcome::kOk) << "call " << proc << ": " << words;
    return o == RpcConnection::Outcome::kOk;
  }
  long on_link(rpcproc_t proc, Device_Link lid) {
    Device_Error r{};
    if (!call(proc, vxi11::xdr_proc(xdr_Device_Link), &lid, vxi11::xdr_proc(xdr_Device_Error), &r))
      return -1;
    return vxi11::signed_error(r.error);
  }

  bool connected_ = false;
  std::unique_ptr<RpcConnection> rpc_;
};

// The hardcopy the scope sends for the default settings.
std::string expected_hardcopy(const sim::SimOptions& options) {
  sim::SimScope scope(options);
  scope.receive("COPY START");
  std::string bytes;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const auto c = scope.send(buffer, sim::SimScope::Clock::now());
    bytes.append(reinterpret_cast<const char*>(buffer.data()), c.count);
    if (c.end || c.count == 0) return bytes;
  }
}

// A client whose 16 MiB reply stays in the pipe (its socket never read) holds up neither a
// client at another address nor one at its own address, since it holds no lock there.
TEST(Vxi11ServerTest, AClientThatStopsReadingHoldsUpNobody) {
  ScopeProcess scope({"--vxi11=0", "--portmap=0", "size=64000000"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  Client stalled(scope.vxi11_port(), 4096);
  ASSERT_TRUE(stalled.connected());
  Device_Link lid = 0;
  ASSERT_EQ(stalled.link("gpib0,1", &lid), 0);
  ASSERT_EQ(stalled.write(lid, "COPY START"), 0);
  ASSERT_TRUE(stalled.read_and_stall(lid, 16u << 20));

  for (const char* device : {"gpib0,2", "gpib0,1"}) {
    SCOPED_TRACE(device);
    Client other(scope.vxi11_port());
    Device_Link l = 0;
    ASSERT_EQ(other.link(device, &l), 0);
    // The scope at address 1 is still talking: a device clear stops it, as on a bus.
    EXPECT_EQ(other.clear(l), 0);
    EXPECT_EQ(other.write(l, "ID?"), 0);
    std::string id;
    EXPECT_EQ(other.read(l, &id), 0);
    EXPECT_EQ(id, kId);
    EXPECT_EQ(other.destroy(l), 0);
  }
}

TEST(Vxi11ServerTest, TheDeviceLockAsVxi11Says) {
  ScopeProcess scope({"--vxi11=0", "--portmap=0"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  const int port = scope.vxi11_port();
  auto holder = std::make_unique<Client>(port);
  Client other(port);
  Device_Link mine = 0, theirs = 0, elsewhere = 0, mine_elsewhere = 0;
  ASSERT_EQ(holder->link("gpib0,3", &mine), 0);
  ASSERT_EQ(other.link("gpib0,3", &theirs), 0);
  ASSERT_EQ(other.link("gpib0,4", &elsewhere), 0);
  ASSERT_EQ(holder->link("gpib0,4", &mine_elsewhere), 0);
  std::string reply;

  EXPECT_EQ(other.unlock(theirs), vxi11::kErrNoLock) << "no lock is held at all";
  EXPECT_EQ(holder->lock(mine, 0, 0), 0);
  EXPECT_EQ(holder->lock(mine, 0, 0), 0) << "a link that holds the lock keeps it";
  // Every other link's use of the address fails at once without waitlock ...
  EXPECT_EQ(other.write(theirs, "ID?"), vxi11::kErrLocked);
  EXPECT_EQ(other.read(theirs, &reply), vxi11::kErrLocked);
  EXPECT_EQ(other.clear(theirs), vxi11::kErrLocked);
  EXPECT_EQ(other.lock(theirs, 0, 5000), vxi11::kErrLocked) << "without waitlock: at once";
  EXPECT_EQ(other.unlock(theirs), vxi11::kErrNoLock);
  // ... and with it after its lock_timeout.
  const auto before = Clock::now();
  EXPECT_EQ(other.write(theirs, "ID?", kWaitLock, 300), vxi11::kErrLocked);
  EXPECT_GE(Clock::now() - before, milliseconds(300));
  EXPECT_EQ(other.lock(theirs, kWaitLock, 200), vxi11::kErrLocked);
  Device_Link refused = 0;
  EXPECT_EQ(other.link("gpib0,3", &refused, true, 200), vxi11::kErrLocked)
      << "a link made with the lock waits for it as device_lock does";
  // The lock is the address's alone; the holder's link uses the device as ever.
  EXPECT_EQ(other.write(elsewhere, "ID?"), 0);
  EXPECT_EQ(other.read(elsewhere, &reply), 0);
  EXPECT_EQ(reply, kId);
  EXPECT_EQ(holder->write(mine, "ID?"), 0);
  EXPECT_EQ(holder->read(mine, &reply), 0);
  EXPECT_EQ(reply, kId);
  EXPECT_EQ(holder->unlock(mine_elsewhere), vxi11::kErrNoLock) << "address 4 is not locked";

  // A call that waits gets the device once the lock is let go.
  auto waiting = std::async(std::launch::async, [&] {
    std::string id;
    const long written = other.write(theirs, "ID?", kWaitLock, 10000);
    return written == 0 ? other.read(theirs, &id) + (id == kId ? 0 : 1000) : written;
  });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(holder->unlock(mine), 0);
  EXPECT_EQ(waiting.get(), 0);
  EXPECT_EQ(holder->unlock(mine), vxi11::kErrNoLock) << "unlocked already";

  // destroy_link lets the lock go.
  EXPECT_EQ(other.lock(theirs, 0, 0), 0);
  EXPECT_EQ(holder->write(mine, "ID?"), vxi11::kErrLocked);
  EXPECT_EQ(other.destroy(theirs), 0);
  EXPECT_EQ(holder->write(mine, "ID?", 0, 0), 0);
  EXPECT_EQ(holder->read(mine, &reply), 0);

  // So does the connection's end.
  EXPECT_EQ(holder->lock(mine, 0, 0), 0);
  ASSERT_EQ(other.link("gpib0,3", &theirs), 0);
  EXPECT_EQ(other.write(theirs, "ID?"), vxi11::kErrLocked);
  holder.reset();
  EXPECT_EQ(other.lock(theirs, kWaitLock, 10000), 0);
  Client third(port);
  Device_Link late = 0;
  ASSERT_EQ(third.link("gpib0,3", &late), 0);
  EXPECT_EQ(third.lock(late, 0, 0), vxi11::kErrLocked) << "the lock went to the waiting link";
  EXPECT_EQ(third.destroy(late), 0);
  EXPECT_EQ(other.destroy(theirs), 0);
  EXPECT_EQ(other.destroy(theirs), vxi11::kErrInvalidLink);
}

// Eight clients at one address, each holding the lock from "ID?" to the end of its hardcopy:
// each gets its own identification and a whole hardcopy, one after another.
TEST(Vxi11ServerTest, ClientsThatLockTakeTurns) {
  ScopeProcess scope({"--vxi11=0", "--portmap=0", "size=2000000"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  sim::SimOptions options;
  options.size = 2000000;
  const std::string hardcopy = expected_hardcopy(options);
  struct Turn {
    Clock::time_point locked, unlocked;
    std::string id, hardcopy;
    long error = -1;
  };
  std::vector<Turn> turns(8);
  std::vector<std::thread> clients;
  clients.reserve(turns.size());
  for (Turn& turn : turns) {
    clients.emplace_back([&scope, &turn] {
      Client c(scope.vxi11_port());
      Device_Link lid = 0;
      if (c.link("gpib0,6", &lid) != 0 || c.lock(lid, kWaitLock, 60000) != 0) return;
      turn.locked = Clock::now();
      long error = c.write(lid, "ID?", kWaitLock, 60000);
      if (error == 0) error = c.read(lid, &turn.id, kWaitLock, 60000);
      if (error == 0) error = c.write(lid, "COPY START", kWaitLock, 60000);
      if (error == 0) error = c.read(lid, &turn.hardcopy, kWaitLock, 60000);
      turn.unlocked = Clock::now();
      if (error == 0) error = c.unlock(lid);
      if (error == 0) error = c.destroy(lid);
      turn.error = error;
    });
  }
  for (std::thread& t : clients) t.join();
  std::sort(turns.begin(), turns.end(),
            [](const Turn& a, const Turn& b) { return a.locked < b.locked; });
  for (std::size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(turns[i].error, 0);
    EXPECT_EQ(turns[i].id, kId);
    EXPECT_TRUE(turns[i].hardcopy == hardcopy) << turns[i].hardcopy.size() << " bytes";
    if (i > 0) {
      EXPECT_GE(turns[i].locked, turns[i - 1].unlocked) << "turns overlap";
    }
  }
}

}  // namespace
}  // namespace harkopix
