// The vxi11 back end against harkopix-scope's VXI-11 server, a separate process reached over
// TCP with the port given in the URI. Each server answers port-mapper look-ups itself on a
// free port (--portmap=0), so that none registers with a system portmapper that
// vxi11_peers.sh may be using; the portmapper path is checked there. A capture
// through it must store the same bytes as the in-process simulated scope.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rpc/rpc.h>  // before the other rpc headers, which need its types
//
#include <rpc/pmap_prot.h>
#include <rpc/rpcb_prot.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/stop_request.h"
#include "gpib/backend_settings.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "protocol/vxi11_rpc.h"
#include "scope_process.h"
#include "settings_table.h"
#include "test_support.h"

namespace harkopix::gpib {
namespace {

using harkopix::testing::file_bytes;
using harkopix::testing::gpib_for;
using harkopix::testing::link_up;
using harkopix::testing::LinkUp;
using harkopix::testing::ScopeProcess;
using harkopix::testing::set_up_command;
using harkopix::testing::TempDir;
using harkopix::testing::unused_port;

const std::string kSetup(workflow::kSetUpCommand);

// Fields keep their defaults when the sequence stops early. A board that is not found sets only
// result. A failed "ID?" write sets cleared, written and result, and leaves id as 40 blanks.
struct Capture {
  std::string id;        // the 40-byte identification buffer
  IbResult cleared;      // of the interface clear
  IbResult written;      // of the "ID?" write
  IbResult result;       // of the read-to-file operation
  std::string bytes;     // the file, "" when there is none
  std::string settings;  // the reply to "BITMAP?" after the set-up command
};

// The program's own sequence: board, interface clear, DEV1, time-out, clear, address,
// "ID?", the set-up command, "COPY START" and the read-to-file operation.
Capture capture(const std::string& uri, int address, const std::string& setup,
                const std::filesystem::path& file, int tmo = T100s,
                const BlockObserver& observer = {}) {
  Capture c;
  Gpib g = gpib_for(uri);
  const LinkUp up = link_up(g, address, tmo);
  // A negative descriptor means the board was not found, so there is nothing to send to. The
  // find's own failure becomes the result.
  if (up.board.ud < 0) {
    c.result = up.board.result;
    return c;
  }
  c.cleared = up.sic;
  const int ud = up.ud;
  c.written = g.ibwrt(ud, "id?");
  std::array<std::uint8_t, 40> buf;
  // Blanks stand wherever the reply does not reach, and fill the whole buffer when the write
  // failed and no read was made.
  buf.fill(' ');
  if (!c.written.failed()) g.ibrd(ud, buf);
  c.id.assign(buf.begin(), buf.end());
  if (c.written.failed()) {
    // The failure is copied to result so that a caller checking only the last operation still sees
    // it.
    c.result = c.written;
    return c;
  }
  g.ibwrt(ud, setup);
  g.ibwrt(ud, "BITMAP?");
  // The longest settings reply expected here, with VERT and SCREEN, is 53 characters, so 80 bytes
  // hold it in one read. It is read before "COPY START" so that the next read finds the hardcopy
  // and not this reply.
  std::array<std::uint8_t, 80> reply{};
  const IbResult r = g.ibrd(ud, reply);
  // Cut at ibcnt, as the zeros behind the reply would otherwise make every comparison of settings
  // differ.
  c.settings.assign(reinterpret_cast<const char*>(reply.data()), static_cast<std::size_t>(r.ibcnt));
  g.ibwrt(ud, "COPY START");
  // The observer runs while the transfer is still going on, which is how the fault tests act in
  // the middle of it.
  c.result = g.ibrdf(ud, file, observer);
  if (std::filesystem::exists(file)) c.bytes = file_bytes(file);
  return c;
}

// The port is asked of the running process, because most tests start it with --vxi11=0 and cannot
// know the port beforehand.
std::string vxi11_uri(const ScopeProcess& scope, const std::string& device = "gpib0") {
  return "vxi11://127.0.0.1:" + std::to_string(scope.vxi11_port()) + "/" + device;
}

// The server and sim_options fields must describe the same scope, as "size=9000001" and
// "?size=9000001" do, or the files differ for reasons that have nothing to do with the transport.
// An option of the transport itself, such as --vxi11-max-recv, goes in server alone.
struct CaptureCase {
  const char* name;
  std::vector<std::string> server;  // harkopix-scope arguments beside --vxi11=0
  const char* device;
  std::string setup;
  // Appended directly to "sim", so it is either empty or begins with "?".
  const char* sim_options;  // the same scope in process, for the expected bytes
  const char* settings;     // what "BITMAP?" answers after the set-up command
};

// Test logs name a case, not its bytes.
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class Vxi11CaptureTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Vxi11CaptureTest, StoresWhatTheInProcessScopeStores) {
  const CaptureCase& c = GetParam();
  TempDir dir;
  // The reference capture comes first and must succeed; without its bytes there is nothing to
  // compare the network capture with.
  const Capture expected =
      capture(std::string("sim") + c.sim_options, 7, c.setup, dir.path() / "SIM.TIF");
  ASSERT_FALSE(expected.result.failed()) << expected.result.cause.message();

  std::vector<std::string> args = {"--vxi11=0", "--portmap=0"};
  args.insert(args.end(), c.server.begin(), c.server.end());
  ScopeProcess scope(args);
  ASSERT_TRUE(scope.ok()) << scope.error();
  const Capture got = capture(vxi11_uri(scope, c.device), 7, c.setup, dir.path() / "VXI.TIF");
  ASSERT_FALSE(got.result.failed()) << got.result.cause.message();
  EXPECT_FALSE(got.cleared.failed()) << got.cleared.cause.message();
  EXPECT_EQ(got.id, expected.id);
  // The 25 characters are pinned as well as compared, so both scopes giving the same wrong
  // identification would not pass. The same holds for the settings below, which are checked
  // against the simulated scope and against the case's own text.
  EXPECT_EQ(got.id.substr(0, 25), "ID TEK/11801B,V2.3,FV:1.0");
  EXPECT_EQ(got.settings, expected.settings);
  EXPECT_EQ(got.settings, c.settings);
  // The count must cover the whole file, also when it came in many blocks, and not just the last
  // block.
  EXPECT_EQ(got.result.ibcnt, static_cast<long>(expected.bytes.size()));
  EXPECT_TRUE(got.bytes == expected.bytes) << "the files differ";  // no 9 MB diff on failure
}

// A set-up command longer than a 1024-byte maxRecvSize, whose last header straddles the
// first piece's end: it arrives whole only when the pieces form one message.
std::string straddling_setup() {
  // Each filler is 12 characters long, so the loop stops with a length of 1010 to 1021.
  std::string s = kSetup;
  while (s.size() < 1010) s += ";LONGFORM ON";
  // These 26 characters bring the command to between 1036 and 1047, so a cut at 1024 falls after 3
  // to 14 of them. If the rest were lost or taken as a message of its own, "BITMAP?" would not
  // report both VERT and SCREEN.
  return s + ";BITM DIR:VERT,FORM:SCREEN";
}

// The lambda at the end turns each case's name into part of the test's name, so names must be
// unique and hold only characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Vxi11CaptureTest,
    ::testing::Values(CaptureCase{"GatewayHorizontalBlackAndWhite",
                                  {},
                                  "gpib0",
                                  set_up_command(),
                                  "",
                                  "BITMAP DATAFORMAT:TIFF,DIR:HOR,FORM:HIRES,PORT:GPIB"},
                      CaptureCase{
                          "GatewayVerticalColour",
                          {"pad=7"},
                          "gpib0",
                          set_up_command(workflow::kVerticalSuffix, workflow::kScreenSuffix),
                          "?pad=7",
                          "BITMAP DATAFORMAT:TIFF,DIR:VERT,FORM:SCREEN,PORT:GPIB"},
                      CaptureCase{"InstrumentManyBlocks",
                                  {"size=9000001"},
                                  "inst0",
                                  set_up_command(workflow::kVerticalSuffix),
                                  "?size=9000001",
                                  "BITMAP DATAFORMAT:TIFF,DIR:VERT,FORM:HIRES,PORT:GPIB"},
                      CaptureCase{"WriteSplitAtMaxRecvSize",
                                  {"--vxi11-max-recv=1024"},
                                  "gpib0",
                                  straddling_setup(),
                                  "",
                                  "BITMAP DATAFORMAT:TIFF,DIR:VERT,FORM:SCREEN,PORT:GPIB"}),
    [](const auto& info) { return std::string(info.param.name); });

// The observer kills the server as soon as a block is delivered, while the rest of the 4000000
// bytes is still due. The read must then end with an error, count what had come and leave nothing
// on disk.
TEST(Vxi11FaultTest, ServerKilledMidTransferLeavesNoFile) {
  ScopeProcess scope({"--vxi11=0", "--portmap=0", "size=4000000", "rate=2000000"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  TempDir dir;
  const Capture c =
      capture(vxi11_uri(scope), 5, kSetup, dir.path() / "A.TIF", T100s,
              [&](std::span<const std::uint8_t>, std::uint64_t) { scope.kill_now(SIGKILL); });
  EXPECT_TRUE(c.result.failed());
  EXPECT_GT(c.result.ibcnt, 0);
  EXPECT_NE(c.result.cause.message().find("the connection to the gateway was lost"),
            std::string::npos)
      << c.result.cause.message();
  // An empty directory rules out a partial file under any other name too, not only A.TIF.
  EXPECT_TRUE(dir.empty());
}

TEST(Vxi11FaultTest, NextOperationReconnectsToARestartedGateway) {
  // The port is fixed before the server starts, so that the restarted server is found again under
  // the same URI and through the same Gpib object.
  const std::string port = std::to_string(unused_port());
  const std::string uri = "vxi11://127.0.0.1:" + port + "/gpib0";
  auto scope =
      std::make_unique<ScopeProcess>(std::vector<std::string>{"--vxi11=" + port, "--portmap=0"});
  ASSERT_TRUE(scope->ok()) << scope->error();
  Gpib g = gpib_for(uri);
  ASSERT_GE(g.ibfind("GPIB0").ud, 0);
  const int ud = g.ibfind("DEV1").ud;
  ASSERT_FALSE(g.ibwrt(ud, "ID?").failed());
  scope->kill_now(SIGKILL);

  // The first call after the kill still uses the old connection and reports it lost. The second,
  // finding that connection given up, tries a new one and is refused because nothing listens yet.
  // The two messages therefore depend on this order of calls.
  IbResult lost = g.ibwrt(ud, "ID?");
  EXPECT_TRUE(lost.failed());
  // Address 1 is what DEV1 has here, as this test never sets another.
  EXPECT_EQ(lost.cause.message(), "writing to the instrument at address 1: " + uri +
                                      ": the connection to the gateway was lost");
  EXPECT_EQ(g.ibwrt(ud, "ID?").cause.message(), uri + ": connection refused");

  // The new process starts before the assignment destroys the old object, so the port must already
  // be free from the kill above.
  scope =
      std::make_unique<ScopeProcess>(std::vector<std::string>{"--vxi11=" + port, "--portmap=0"});
  ASSERT_TRUE(scope->ok()) << scope->error();
  EXPECT_FALSE(g.ibsic(0).failed());
  // The descriptor from before the restart is used again without a new ibfind, so it must outlive
  // the lost connection.
  ASSERT_FALSE(g.ibwrt(ud, "ID?").failed());
  std::array<std::uint8_t, 40> buf;
  buf.fill(' ');
  IbResult r = g.ibrd(ud, buf);
  EXPECT_FALSE(r.failed()) << r.cause.message();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 8), "ID TEK/1");
}

// Here the server process stays alive and ends the connection itself; the caller must see the same
// message as when the process is killed.
TEST(Vxi11FaultTest, DroppedConnectionLeavesNoFile) {
  ScopeProcess scope({"--vxi11=0", "--portmap=0", "fault=drop"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  TempDir dir;
  const Capture c = capture(vxi11_uri(scope), 5, kSetup, dir.path() / "A.TIF");
  EXPECT_TRUE(c.result.failed());
  EXPECT_NE(c.result.cause.message().find("the connection to the gateway was lost"),
            std::string::npos)
      << c.result.cause.message();
  EXPECT_TRUE(dir.empty());
}

TEST(Vxi11FaultTest, StalledTransferTimesOutAfterTheDeviceTimeout) {
  ScopeProcess scope({"--vxi11=0", "--portmap=0", "fault=timeout"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  TempDir dir;
  // Taken after the server is up, so its start does not count towards the measured time.
  const auto start = std::chrono::steady_clock::now();
  const Capture c = capture(vxi11_uri(scope), 5, kSetup, dir.path() / "A.TIF", T3s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(c.result.failed());
  // A time-out is reported the NI-488 way: the TIMO bit in the status together with the error
  // EABO.
  EXPECT_TRUE(c.result.ibsta & TIMO);
  EXPECT_EQ(c.result.iberr, EABO);
  EXPECT_GT(c.result.ibcnt, 0);  // half the hardcopy came before the stall
  EXPECT_EQ(c.result.cause.detail(), "no end of message within the time-out");
  // The lower bound sits just under the 3 s time-out to allow for timer rounding. The upper bound
  // leaves room for the exchanges before the hardcopy, yet would catch a wait of several time-outs
  // in a row.
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 8.0);
  EXPECT_TRUE(dir.empty());
}

// The server has the scope at address 5 and the capture asks for 4. The gateway answers with a
// refusal, so the call must end within 3 s although the time-out is 100 s.
TEST(Vxi11FaultTest, GatewayRefusingTheLinkIsNoListener) {
  ScopeProcess scope({"--vxi11=0", "--portmap=0", "pad=5"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const Capture c = capture(vxi11_uri(scope), 4, kSetup, dir.path() / "A.TIF");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(c.written.failed());
  // A refused link is reported as ENOL, the code for no listener on the bus.
  EXPECT_EQ(c.written.iberr, ENOL);
  EXPECT_EQ(c.written.cause.message(),
            vxi11_uri(scope) +
                ": the gateway refused the link to gpib0,4 (error 3: device not accessible)");
  EXPECT_EQ(c.id, std::string(40, ' '));
}

// A large read hands out the reply a piece at a time, in order; a call made while the rest of
// the reply is unread gets a new connection (the scope, shared by all of them, is cleared over
// it and then answers as usual).
TEST(Vxi11ReadTest, AReplyLeftHalfReadSpendsTheConnectionAndTheNextCallConnectsAnew) {
  TempDir dir;
  const Capture expected = capture("sim?size=6000000", 5, kSetup, dir.path() / "SIM.TIF");
  ASSERT_FALSE(expected.result.failed()) << expected.result.cause.message();
  ScopeProcess scope({"--vxi11=0", "--portmap=0", "size=6000000"});
  ASSERT_TRUE(scope.ok()) << scope.error();
  Gpib g = gpib_for(vxi11_uri(scope));
  const LinkUp up = link_up(g, 5, T3s);
  // Descriptor 0 is the board, so a device must be above it.
  ASSERT_GT(up.ud, 0);
  ASSERT_FALSE(g.ibwrt(up.ud, kSetup).failed());
  ASSERT_FALSE(g.ibwrt(up.ud, "COPY START").failed());
  // The buffer holds 4194304 bytes, fewer than the 6000000 of the hardcopy, so no single read
  // could take the whole reply.
  std::vector<std::uint8_t> buffer(4u << 20);
  std::string got;
  for (int i = 0; i < 2; ++i) {
    const IbResult r = g.ibrd(up.ud, buffer);
    ASSERT_FALSE(r.failed()) << r.cause.message();
    // END would mean the reply is finished; it must stay clear because the rest is still to come.
    EXPECT_FALSE(r.ibsta & END);
    EXPECT_GT(r.ibcnt, 0);
    EXPECT_LT(r.ibcnt, static_cast<long>(buffer.size()));  // a piece of the 4 MiB asked for
    got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(r.ibcnt));
  }
  // Comparing with the start of the reference file shows that the second piece follows the first
  // with no gap, repeat or swap.
  EXPECT_EQ(got, expected.bytes.substr(0, got.size()));

  // The clear is the call that meets the half-read reply.
  const IbResult cleared = g.ibclr(up.ud);
  EXPECT_FALSE(cleared.failed()) << cleared.cause.message();
  ASSERT_FALSE(g.ibwrt(up.ud, "ID?").failed());
  std::array<std::uint8_t, 40> id{};
  const IbResult answered = g.ibrd(up.ud, id);
  EXPECT_FALSE(answered.failed()) << answered.cause.message();
  // END together with the text below shows a complete, fresh answer and not leftover hardcopy
  // bytes.
  EXPECT_TRUE(answered.ibsta & END);
  EXPECT_EQ(std::string(id.begin(), id.begin() + 6), "ID TEK");
}

// The connection is made when the board is looked up, so a refused one already shows as a negative
// descriptor from ibfind.
TEST(Vxi11FaultTest, NothingListeningIsConnectionRefused) {
  const std::string uri = "vxi11://127.0.0.1:" + std::to_string(unused_port()) + "/gpib0";
  Gpib g = gpib_for(uri);
  FindResult board = g.ibfind("GPIB0");
  EXPECT_LT(board.ud, 0);
  EXPECT_EQ(board.result.cause.message(), uri + ": connection refused");
}

TEST(Vxi11FaultTest, TerminationRequestEndsAStalledTransferWithinASecond) {
  // The termination request affects the whole process, so it is made in a child. The threadsafe
  // style runs the test binary afresh for that child instead of continuing from a plain fork. In
  // the child, the inner block ends before _Exit, because _Exit would skip the destructors of the
  // server and the directory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ended_well = false;
        {
          ScopeProcess scope({"--vxi11=0", "--portmap=0", "fault=timeout"});
          TempDir dir;
          std::chrono::steady_clock::time_point asked;
          std::thread asker;
          const Capture c = capture(vxi11_uri(scope), 5, kSetup, dir.path() / "A.TIF", T100s,
                                    [&](std::span<const std::uint8_t>, std::uint64_t) {
                                      // Only the first block starts the thread. Assigning to a
                                      // std::thread that is still joinable would end the process.
                                      if (asker.joinable()) return;
                                      asker = std::thread([&] {
                                        // The half second lets the transfer reach its stall, so
                                        // that the request has to interrupt a waiting read.
                                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                        // Set before the request so that the whole reaction is
                                        // measured, and read by the main thread only after join().
                                        // If no block ever came, it stays at the clock's epoch and
                                        // the time check would normally not pass.
                                        asked = std::chrono::steady_clock::now();
                                        request_termination(SIGTERM);
                                      });
                                    });
          const auto ended = std::chrono::steady_clock::now();
          if (asker.joinable()) asker.join();
          ended_well = c.result.failed() && c.result.cause.code() == Status::Code::kAborted &&
                       ended - asked < std::chrono::milliseconds(2500) && dir.empty();
        }
        std::_Exit(ended_well ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The settings a URI gives, in one line, for comparing word for word.
std::string described(const Vxi11Settings& s) {
  // A missing port prints as "-", which keeps a URI without a port apart from one that gives a
  // number.
  return s.uri + " host " + s.host + " port " + (s.port ? std::to_string(*s.port) : "-") +
         " device " + s.device + (s.instrument ? " instrument" : " gateway");
}

// Accepted URIs list their description, refused ones the full error text. The device is
// lower-cased while the URI stays as typed: "GPIB12" gives device gpib12 but keeps its capitals in
// uri. An extra slash before the device is accepted.
TEST(Vxi11SettingsTest, UriTable) {
  const harkopix::testing::SettingsCase cases[] = {
      {"vxi11://gw/gpib0", "vxi11://gw/gpib0 host gw port - device gpib0 gateway"},
      {"vxi11://10.0.0.7:1024/GPIB12",
       "vxi11://10.0.0.7:1024/GPIB12 host 10.0.0.7 port 1024 device gpib12 gateway"},
      {"vxi11://[fe80::1]/inst0",
       "vxi11://[fe80::1]/inst0 host fe80::1 port - device inst0 "
       "instrument"},
      {"vxi11://gw//inst3", "vxi11://gw//inst3 host gw port - device inst3 instrument"},
      {"vxi11:/gpib0", "interface \"vxi11:/gpib0\": vxi11 needs a host: vxi11://host/gpib0"},
      {"vxi11", "interface \"vxi11\": vxi11 needs a host: vxi11://host/gpib0"},
      {"vxi11://gw/dev5",
       "interface \"vxi11://gw/dev5\": \"dev5\" is neither a gateway's interface (gpib0) nor "
       "an instrument (inst0)"},
      {"vxi11://gw/gpib",
       "interface \"vxi11://gw/gpib\": \"gpib\" is neither a gateway's interface (gpib0) nor "
       "an instrument (inst0)"},
      {"vxi11://gw/gpib0,5",
       "interface \"vxi11://gw/gpib0,5\": \"gpib0,5\" is neither a gateway's interface (gpib0) "
       "nor an instrument (inst0)"},
      {"vxi11://gw",
       "interface \"vxi11://gw\": no device after the host: vxi11://host/gpib0 "
       "for a gateway, vxi11://host/inst0 for an instrument"},
      {"vxi11://gw/gpib0?pad=3",
       "interface \"vxi11://gw/gpib0?pad=3\": unknown option \"pad\" (this interface takes "
       "none)"},
  };
  Vxi11Settings untouched;
  untouched.uri = "untouched";
  harkopix::testing::check_settings_table(std::span(cases), untouched, parse_vxi11_settings,
                                          described);
}

}  // namespace
}  // namespace harkopix::gpib

namespace harkopix::gpib {
namespace {

// A call to the port mapper harkopix-scope answers itself, over TCP.
class PortmapperClient {
 public:
  // The port must not be 0, as clnttcp_create would then ask a portmapper at the standard port for
  // the number.
  PortmapperClient(int port, rpcvers_t version) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // RPC_ANYSOCK has the library open and connect its own socket, which clnt_destroy later closes
    // as well.
    int fd = RPC_ANYSOCK;
    client_ = clnttcp_create(&addr, PMAPPROG, version, &fd, 0, 0);
  }
  ~PortmapperClient() {
    if (client_) clnt_destroy(client_);
  }
  bool ok() const { return client_ != nullptr; }

  // Needs ok() to be true. The casts drop the argument types, so the caller must pair each XDR
  // routine with the structure it handles. A call gets 5 seconds before it counts as timed out.
  template <class Arg, class Result>
  enum clnt_stat call(rpcproc_t proc, xdrproc_t xarg, Arg* arg, xdrproc_t xres, Result* res) {
    timeval tv{5, 0};
    return clnt_call(client_, proc, xarg, reinterpret_cast<char*>(arg), xres,
                     reinterpret_cast<char*>(res), tv);
  }

 private:
  CLIENT* client_ = nullptr;
};

TEST(Vxi11PortmapperTest, OwnPortmapperAnswersForTheCoreChannel) {
  const int pm_port = unused_port();
  ScopeProcess scope({"--vxi11=0", "--portmap=" + std::to_string(pm_port)});
  ASSERT_TRUE(scope.ok()) << scope.error();
  const int core = scope.vxi11_port();

  PortmapperClient v2(pm_port, PMAPVERS);
  ASSERT_TRUE(v2.ok());
  // The first row is the registered combination. Each later row changes one part of it, in turn
  // protocol, version and program, and must get 0, the portmapper's answer for "not registered".
  struct Query {
    unsigned long prog, vers, prot;
    unsigned long expected;
  } queries[] = {
      {0x0607AF, 1, IPPROTO_TCP, static_cast<unsigned long>(core)},
      {0x0607AF, 1, IPPROTO_UDP, 0},  // the core channel is TCP only
      {0x0607AF, 2, IPPROTO_TCP, 0},
      {0x0607B0, 1, IPPROTO_TCP, 0},
  };
  for (const auto& q : queries) {
    pmap args{q.prog, q.vers, q.prot, 0};
    // A starting value that is no expected answer, so that a 0 must really have been decoded from
    // the reply.
    u_long port = 12345;
    ASSERT_EQ(v2.call(PMAPPROC_GETPORT, vxi11::xdr_proc(xdr_pmap), &args,
                      vxi11::xdr_proc(xdr_u_long), &port),
              RPC_SUCCESS);
    EXPECT_EQ(port, q.expected) << q.prog << " " << q.vers << " " << q.prot;
  }

  // libtirpc's own clients ask rpcbind (versions 4 and 3) for a universal address first.
  const std::string uaddr =
      "127.0.0.1." + std::to_string(core >> 8) + "." + std::to_string(core & 0xff);
  // A universal address ends with the port's high and low bytes in decimal: port 5000 gives 19 and
  // 136, since 19 * 256 + 136 = 5000. Each version needs a client of its own, as the version is
  // fixed when the client is made.
  for (rpcvers_t version : {RPCBVERS4, RPCBVERS}) {
    PortmapperClient binder(pm_port, version);
    ASSERT_TRUE(binder.ok());
    // The string fields of rpcb are plain char pointers, so writable arrays are used in place of
    // literals.
    char netid[] = "tcp", empty[] = "";
    rpcb args{0x0607AF, 1, netid, empty, empty};
    // Null tells the XDR routine to allocate the string itself; xdr_free below releases it.
    char* answer = nullptr;
    ASSERT_EQ(binder.call(RPCBPROC_GETADDR, vxi11::xdr_proc(xdr_rpcb), &args,
                          vxi11::xdr_proc(xdr_wrapstring), &answer),
              RPC_SUCCESS);
    EXPECT_STREQ(answer, uaddr.c_str()) << "rpcbind version " << version;
    xdr_free(vxi11::xdr_proc(xdr_wrapstring), reinterpret_cast<char*>(&answer));
  }
}

}  // namespace
}  // namespace harkopix::gpib
