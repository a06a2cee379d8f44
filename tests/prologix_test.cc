// The prologix back end against harkopix-scope's Prologix emulation, run as its own process,
// over a pseudo-terminal and over TCP; and the escaping both sides share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/stop_request.h"
#include "gpib/backend_settings.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "protocol/prologix_protocol.h"
#include "scope_process.h"
#include "settings_table.h"
#include "sim/hardcopy.h"
#include "test_support.h"
#include "workflow/image/hardcopy_check.h"

namespace harkopix::gpib {
namespace {

using ::harkopix::testing::file_bytes;
using ::harkopix::testing::gpib_for;
using ::harkopix::testing::link_up;
using ::harkopix::testing::LinkUp;
using ::harkopix::testing::loopback_listener;
using ::harkopix::testing::set_up_command;
using ::harkopix::testing::TempDir;
using ::harkopix::testing::unused_port;

namespace pl = prologix;
using harkopix::testing::ScopeProcess;

// The link-up the program makes over `uri`, to address 1.
struct Link {
  explicit Link(const std::string& uri, int timeout_code = T100s)
      : gpib(gpib_for(uri)), up(link_up(gpib, 1, timeout_code)) {}
  Gpib gpib;
  LinkUp up;
  const FindResult& board = up.board;
  const IbResult& sic = up.sic;
  const IbResult& clr = up.clr;
  const int& ud = up.ud;
};

// The URIs of both emulations of one server; a short adapter read time-out keeps the end of
// each message quick to settle.
std::vector<std::string> uris_of(const ScopeProcess& scope, int read_tmo_ms = 100) {
  const std::string q = "?read_tmo_ms=" + std::to_string(read_tmo_ms);
  return {"prologix:" + scope.pty_path() + q,
          "prologix://127.0.0.1:" + std::to_string(scope.tcp_port()) + q};
}

ScopeProcess start_scope(std::vector<std::string> scope_options) {
  std::vector<std::string> args = {"--prologix-pty", "--prologix-tcp=0"};
  args.insert(args.end(), scope_options.begin(), scope_options.end());
  return ScopeProcess(args);
}

// Identification, set-up and one hardcopy into dir/name; returns the ibrdf result.
IbResult capture(Link& link, const std::string& suffixes, const std::filesystem::path& file) {
  link.gpib.ibwrt(link.ud, std::string(workflow::kSetUpCommand) + suffixes);
  link.gpib.ibwrt(link.ud, "COPY START");
  return link.gpib.ibrdf(link.ud, file);
}

TEST(PrologixProtocolTest, EscapesEverySpecialByteAndNothingElse) {
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    const std::uint8_t data[] = {'a', byte, 'z'};
    const std::string out = pl::escape_data(data);
    const bool special = b == 13 || b == 10 || b == 27 || b == '+';
    std::string expected = "a";
    if (special) expected.push_back(static_cast<char>(27));
    expected.push_back(static_cast<char>(byte));
    expected += "z\n";
    EXPECT_EQ(out, expected) << "byte " << b;
  }
}

TEST(PrologixProtocolTest, SplitterUndoesEscapingOfEveryByteValue) {
  std::vector<std::uint8_t> all;
  for (int round = 0; round < 2; ++round)
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  const std::vector<std::vector<std::uint8_t>> cases = {
      all, {'+', '+', 'v', 'e', 'r'}, {'+'}, {27}, {10}, {13, 10}, {'+', 'x', '+'}};
  for (const auto& data : cases) {
    pl::LineSplitter splitter;
    std::vector<pl::LineSplitter::Line> lines;
    for (char c : pl::escape_data(data)) {
      pl::LineSplitter::Line l;
      if (splitter.add(static_cast<std::uint8_t>(c), &l)) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].command);
    EXPECT_EQ(lines[0].text, std::string(data.begin(), data.end()));
  }
}

TEST(PrologixProtocolTest, SplitterTellsCommandsFromData) {
  pl::LineSplitter splitter;
  std::vector<pl::LineSplitter::Line> lines;
  for (char c : std::string("++addr 5\r\n\nid?\r++read eoi\n")) {
    pl::LineSplitter::Line l;
    if (splitter.add(static_cast<std::uint8_t>(c), &l)) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].command);
  EXPECT_EQ(lines[0].text, "addr 5");
  EXPECT_FALSE(lines[1].command);
  EXPECT_EQ(lines[1].text, "id?");
  EXPECT_TRUE(lines[2].command);
  EXPECT_EQ(lines[2].text, "read eoi");
}

// Each hardcopy over both links is byte for byte the one the in-process simulation stores.
TEST(PrologixLinkTest, HardcopiesMatchTheInProcessSimulation) {
  ScopeProcess scope = start_scope({});
  ASSERT_TRUE(scope.ok()) << scope.output();
  TempDir dir;
  const std::vector<std::string> settings = {";BITM DIR:HOR;BITM FORM:HIRES",
                                             ";BITM DIR:VERT;BITM FORM:SCREEN"};
  for (const std::string& uri : uris_of(scope)) {
    Link link(uri);
    ASSERT_GE(link.board.ud, 0) << uri << ": " << link.board.result.cause.message();
    EXPECT_FALSE(link.sic.failed()) << link.sic.cause.message();
    EXPECT_FALSE(link.clr.failed()) << link.clr.cause.message();
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, "id?").failed());
    std::array<std::uint8_t, 40> reply;
    reply.fill(' ');
    IbResult r = link.gpib.ibrd(link.ud, reply);
    ASSERT_FALSE(r.failed()) << uri << ": " << r.cause.message();
    EXPECT_TRUE(r.ibsta & END);
    const std::string id = "ID TEK/11801B,V2.3,FV:1.0";
    EXPECT_EQ(std::string(reply.begin(), reply.end()), id + std::string(40 - id.size(), ' '))
        << uri;

    for (std::size_t i = 0; i < settings.size(); ++i) {
      Link sim("sim");
      const auto expected = dir.path() / ("SIM" + std::to_string(i) + ".TIF");
      ASSERT_FALSE(capture(sim, settings[i], expected).failed());
      const auto got = dir.path() / ("GOT" + std::to_string(i) + ".TIF");
      IbResult f = capture(link, settings[i], got);
      ASSERT_FALSE(f.failed()) << uri << ": " << f.cause.message();
      EXPECT_TRUE(f.ibsta & END);
      const std::string want = file_bytes(expected);
      EXPECT_GT(want.size(), 1000u);
      EXPECT_EQ(static_cast<std::size_t>(f.ibcnt), want.size());
      EXPECT_TRUE(file_bytes(got) == want) << uri << " settings " << settings[i];
    }
  }
}

// Listen-only: the front panel's hardcopies come as they are, and the adapter's mark of EOI is
// found right at the size the caller expects (a Prologix adapter marks it; an AR488 does not),
// never taken from the data.
TEST(PrologixListenTest, FrontPanelHardcopiesAndTheMarkAtTheirEnd) {
  const std::string want = [] {
    auto source = sim::make_hardcopy(sim::HardcopySettings{}, 0);
    std::string bytes(source->size(), '\0');
    std::size_t got = 0;
    while (got < bytes.size())
      got += source->read(
          std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + got, bytes.size() - got));
    return bytes;
  }();
  for (const char* flavour : {"prologix", "ar488"}) {
    ScopeProcess scope = start_scope({"press=0,0", std::string("flavour=") + flavour});
    ASSERT_TRUE(scope.ok()) << scope.output();
    // Each emulation is a session of its own, and the front panel's queue holds two.
    const std::string uri = uris_of(scope)[std::string(flavour) == "ar488" ? 1 : 0];
    SCOPED_TRACE(uri);
    Gpib gpib = gpib_for(uri);
    ASSERT_TRUE(gpib.listen_only().is_ok());
    const FindResult board = gpib.ibfind("GPIB0");
    ASSERT_GE(board.ud, 0) << board.result.cause.message();
    for (int n = 0; n < 2; ++n) {
      std::string got;
      std::vector<std::uint8_t> block(4096);
      bool marked = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (got.size() < want.size() && std::chrono::steady_clock::now() < deadline) {
        const IbResult r =
            gpib.receive(block, std::chrono::milliseconds(200), want.size() - got.size());
        ASSERT_FALSE(r.failed()) << r.cause.message();
        got.append(block.begin(), block.begin() + r.ibcnt);
        marked = (r.ibsta & END) != 0;
        EXPECT_TRUE(!marked || got.size() == want.size()) << "a mark at " << got.size();
      }
      EXPECT_TRUE(got == want) << "hardcopy " << n;
      if (!marked) {
        // Right at the size: the mark, if the adapter gives one, is all that may come.
        const IbResult at_end = gpib.receive(block, std::chrono::milliseconds(500), 0);
        ASSERT_FALSE(at_end.failed()) << at_end.cause.message();
        EXPECT_EQ(at_end.ibcnt, 0);
        marked = (at_end.ibsta & END) != 0;
      }
      EXPECT_EQ(marked, std::string(flavour) == "prologix") << flavour;
    }
    // Nothing more: the queue is empty.
    std::vector<std::uint8_t> block(16);
    const IbResult quiet = gpib.receive(block, std::chrono::milliseconds(300), std::nullopt);
    EXPECT_EQ(quiet.ibcnt, 0);
  }
}

// An interface that cannot listen says so before anything is opened (vxi11 connects to
// nothing here).
TEST(PrologixListenTest, OtherInterfacesRefuse) {
  for (const char* uri : {"sim", "vxi11://127.0.0.1/gpib0"}) {
    Gpib gpib = gpib_for(uri);
    // The driver is made at the first find, which then fails.
    EXPECT_TRUE(gpib.listen_only().is_ok());
    const FindResult board = gpib.ibfind("GPIB0");
    EXPECT_LT(board.ud, 0) << uri;
    EXPECT_EQ(board.result.cause.code(), Status::Code::kInvalid) << uri;
    EXPECT_EQ(board.result.cause.context(), "listening for hardcopies") << uri;
  }
}

// A paced hardcopy reaches the file in pieces as it comes, and whole.
TEST(PrologixLinkTest, PacedHardcopyArrivesInPieces) {
  ScopeProcess scope = start_scope({"rate=1000000", "size=1000000"});
  ASSERT_TRUE(scope.ok()) << scope.output();
  TempDir dir;
  Link sim("sim?size=1000000");
  ASSERT_FALSE(capture(sim, ";BITM DIR:HOR;BITM FORM:HIRES", dir.path() / "SIM.TIF").failed());
  Link link(uris_of(scope)[1]);
  ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
  link.gpib.ibwrt(link.ud, set_up_command());
  link.gpib.ibwrt(link.ud, "COPY START");
  int blocks = 0;
  IbResult r = link.gpib.ibrdf(link.ud, dir.path() / "GOT.TIF",
                               [&](std::span<const std::uint8_t>, std::uint64_t) { ++blocks; });
  ASSERT_FALSE(r.failed()) << r.cause.message();
  EXPECT_GE(blocks, 3);
  EXPECT_TRUE(file_bytes(dir.path() / "GOT.TIF") == file_bytes(dir.path() / "SIM.TIF"));
}

// A reply holding every byte value, with the eot byte (LF) inside and at its end, comes back
// unchanged; a message holding CR, LF, ESC and "++" reaches the scope as data, not as a
// command to the adapter.
TEST(PrologixLinkTest, EveryByteValueCrossesUnchanged) {
  std::string id, escaped;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) {
      id.push_back(static_cast<char>(b));
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      escaped += hex;
    }
  }
  id += "\n";
  escaped += "%0A";
  ScopeProcess scope = start_scope({"id=" + escaped});
  ASSERT_TRUE(scope.ok()) << scope.output();
  // The pseudo-terminal twice: a second program opening it gets a fresh session.
  std::vector<std::string> uris = uris_of(scope);
  uris.push_back(uris[0]);
  for (const std::string& uri : uris) {
    Link link(uri);
    ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, "\r\n++ver\x1b;id?").failed());
    std::vector<std::uint8_t> buf(1000, 0);
    IbResult r = link.gpib.ibrd(link.ud, buf);
    ASSERT_FALSE(r.failed()) << uri << ": " << r.cause.message();
    EXPECT_TRUE(r.ibsta & END);
    ASSERT_EQ(static_cast<std::size_t>(r.ibcnt), id.size()) << uri;
    EXPECT_TRUE(std::string(buf.begin(), buf.begin() + r.ibcnt) == id) << uri;
  }
}

// The server dies part-way through a hardcopy: the transfer fails in words and leaves no file.
TEST(PrologixLinkTest, ServerKilledMidTransferLeavesNoFile) {
  for (int transport = 0; transport < 2; ++transport) {
    ScopeProcess scope = start_scope({"rate=4000000", "size=40000000"});
    ASSERT_TRUE(scope.ok()) << scope.output();
    const std::string uri = uris_of(scope)[transport];
    Link link(uri);
    ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
    TempDir dir;
    link.gpib.ibwrt(link.ud, set_up_command());
    link.gpib.ibwrt(link.ud, "COPY START");
    IbResult r =
        link.gpib.ibrdf(link.ud, dir.path() / "CUT.TIF",
                        [&](std::span<const std::uint8_t>, std::uint64_t) { scope.kill(); });
    EXPECT_TRUE(r.failed()) << uri;
    EXPECT_GT(r.ibcnt, 0) << uri;
    EXPECT_LT(r.ibcnt, 40000000) << uri;
    EXPECT_NE(r.cause.message().find(transport == 0 ? "the adapter went away"
                                                    : "the adapter closed the connection"),
              std::string::npos)
        << r.cause.message();
    EXPECT_TRUE(dir.empty()) << uri;
  }
}

TEST(PrologixLinkTest, DroppedConnectionFailsTheTransfer) {
  ScopeProcess scope = start_scope({"fault=drop"});
  ASSERT_TRUE(scope.ok()) << scope.output();
  Link link(uris_of(scope)[1]);
  ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
  TempDir dir;
  IbResult r = capture(link, ";BITM DIR:HOR;BITM FORM:HIRES", dir.path() / "DROP.TIF");
  EXPECT_TRUE(r.failed());
  EXPECT_GT(r.ibcnt, 0);
  EXPECT_NE(r.cause.message().find("the adapter closed the connection"), std::string::npos)
      << r.cause.message();
  EXPECT_TRUE(dir.empty());
}

TEST(PrologixLinkTest, StalledHardcopyIsATimeOut) {
  ScopeProcess scope = start_scope({"fault=timeout"});
  ASSERT_TRUE(scope.ok()) << scope.output();
  Link link(uris_of(scope)[1], T3s);
  ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  IbResult r = capture(link, ";BITM DIR:HOR;BITM FORM:HIRES", dir.path() / "STALL.TIF");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.failed());
  EXPECT_TRUE(r.ibsta & TIMO);
  EXPECT_EQ(r.iberr, EABO);
  EXPECT_GT(r.ibcnt, 0);
  EXPECT_NE(r.cause.message().find("time-out"), std::string::npos) << r.cause.message();
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_TRUE(dir.empty());
}

// The server ends cleanly on SIGTERM while a connection is part-way through a hardcopy that
// the host has stopped reading, and while another link sits idle.
TEST(PrologixLinkTest, ServerStopsWithTransfersUnderWay) {
  ScopeProcess scope = start_scope({"size=40000000"});
  ASSERT_TRUE(scope.ok()) << scope.output();
  Link idle(uris_of(scope)[0]);
  ASSERT_GE(idle.board.ud, 0) << idle.board.result.cause.message();
  Link busy(uris_of(scope)[1]);
  ASSERT_GE(busy.board.ud, 0) << busy.board.result.cause.message();
  busy.gpib.ibwrt(busy.ud, "COPY START");
  std::array<std::uint8_t, 1024> block;
  EXPECT_FALSE(busy.gpib.ibrd(busy.ud, block).failed());
  EXPECT_TRUE(scope.stop()) << "harkopix-scope did not end cleanly on SIGTERM";
}

TEST(PrologixLinkTest, UnreachableAdaptersAreToldInWords) {
  const std::string refused = "prologix://127.0.0.1:" + std::to_string(unused_port());
  // A name goes through the host lookup (base/host_lookup.h).
  const std::string named = "prologix://localhost:" + std::to_string(unused_port());
  const struct {
    std::string uri;
    std::string cause;
  } cases[] = {
      {refused, refused + ": connection refused"},
      {named, named + ": connection refused"},
      {"prologix:/dev/pts/harkopix-missing", "prologix:/dev/pts/harkopix-missing: no such device"},
  };
  for (const auto& c : cases) {
    Gpib g = gpib_for(c.uri);
    FindResult f = g.ibfind("GPIB0");
    EXPECT_LT(f.ud, 0) << c.uri;
    EXPECT_EQ(f.result.cause.message(), c.cause);
  }
}

// A peer that takes the connection and never answers: an adapter that is not one.
TEST(PrologixLinkTest, SilentPeerIsNoAdapter) {
  int port = 0;
  const int listener = loopback_listener(1, &port);
  ASSERT_GE(listener, 0);
  const std::string uri = "prologix://127.0.0.1:" + std::to_string(port);
  Gpib g = gpib_for(uri + "?reset_delay=0.5");
  FindResult f = g.ibfind("GPIB0");
  EXPECT_LT(f.ud, 0);
  EXPECT_EQ(f.result.cause.message(), uri + ": the adapter did not answer ++ver");
  ::close(listener);
}

// A stand-in adapter on a pseudo-terminal that records every byte the host sends. Like an
// AR488 board it may take a while after the port opens before it listens (what it is sent
// meanwhile is lost); it answers ++ver, and ++read eoi with `reply` followed by the eot byte
// (++eot_char sets it), or with nothing when there is no reply; every other command, ++spoll
// among them, it ignores.
class FakeAdapter {
 public:
  explicit FakeAdapter(std::chrono::milliseconds boot, std::optional<std::string> reply = "")
      : reply_(std::move(reply)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master_);
    ::unlockpt(master_);
    path_ = ::ptsname(master_);
    thread_ = std::thread([this, boot] { serve(boot); });
  }
  ~FakeAdapter() {
    stop_ = true;
    thread_.join();
    ::close(master_);
  }
  const std::string& path() const { return path_; }
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void serve(std::chrono::milliseconds boot) {
    const auto ready = std::chrono::steady_clock::now() + boot;
    std::string line;
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      if (!(pfd.revents & POLLIN)) {  // no host has the terminal open
        ::usleep(20000);
        continue;
      }
      char buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0 || std::chrono::steady_clock::now() < ready) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buf, static_cast<std::size_t>(n));
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line.push_back(buf[i]);
          continue;
        }
        std::string answer;
        if (line == "++ver") answer = "AR488 GPIB controller, ver. 0.51.29\r\n";
        if (line.starts_with("++eot_char ")) eot_ = static_cast<char>(std::stoi(line.substr(11)));
        if (line == "++read eoi" && reply_) answer = *reply_ + eot_;
        if (!answer.empty() && ::write(master_, answer.data(), answer.size()) < 0) return;
        line.clear();
      }
    }
  }

  const std::optional<std::string> reply_;  // none: a read finds nothing
  char eot_ = '\n';
  int master_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
};

// What the back end puts on the wire: its set-up, one serial poll at the first address (which
// this adapter ignores, so that it is not asked again), ++addr only when the address changes,
// escaped data lines ended by LF, a read per message.
TEST(PrologixLinkTest, SendsTheExpectedCommandStream) {
  FakeAdapter adapter(std::chrono::milliseconds(0), "ID TEK");
  Link link("prologix:" + adapter.path() + "?read_tmo_ms=100");
  ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
  link.gpib.ibpad(link.ud, 5);
  EXPECT_FALSE(link.gpib.ibwrt(link.ud, "a+b\r\n\x1b").failed());
  EXPECT_FALSE(link.gpib.ibwrt(link.ud, "id?").failed());
  std::array<std::uint8_t, 40> reply;
  reply.fill(' ');
  IbResult r = link.gpib.ibrd(link.ud, reply);
  EXPECT_FALSE(r.failed()) << r.cause.message();
  EXPECT_TRUE(r.ibsta & END);
  EXPECT_EQ(r.ibcnt, 6);
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 6), "ID TEK");
  EXPECT_EQ(adapter.received(),
            "++ver\n"
            "++mode 1\n++auto 0\n++eos 3\n++eoi 1\n++eot_enable 1\n++eot_char 254\n"
            "++read_tmo_ms 100\n++eot_enable\n++ver\n"
            "++ifc\n"
            "++ver\n++read_tmo_ms 20\n++spoll 1\n++read_tmo_ms 100\n++ver\n"
            "++addr 1\n++clr\n"
            "++addr 5\na\x1b+b\x1b\r\x1b\n\x1b\x1b\n"
            "id?\n++read eoi\n");
}

// The adapter's read time-out for a serial poll is a twentieth of read_tmo_ms, 20 ms at least:
// an instrument answers a poll at once, so an empty address costs little more than that.
TEST(PrologixLinkTest, SerialPollWaitsATwentiethOfTheReadTimeOut) {
  const struct {
    int read_tmo_ms;
    int poll_ms;
  } cases[] = {{1, 20}, {100, 20}, {500, 25}, {1000, 50}, {3000, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_tmo_ms);
    FakeAdapter adapter(std::chrono::milliseconds(0), "ID TEK");
    Link link("prologix:" + adapter.path() + "?read_tmo_ms=" + std::to_string(c.read_tmo_ms));
    ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
    // The link's clear of address 1 asked the poll.
    EXPECT_NE(adapter.received().find("++ver\n++read_tmo_ms " + std::to_string(c.poll_ms) +
                                      "\n++spoll 1\n++read_tmo_ms " +
                                      std::to_string(c.read_tmo_ms) + "\n++ver\n"),
              std::string::npos)
        << adapter.received();
  }
}

TEST(PrologixLinkTest, WaitsForAnAdapterThatResetsOnOpen) {
  {
    FakeAdapter adapter(std::chrono::milliseconds(1000));
    const auto start = std::chrono::steady_clock::now();
    Gpib g = gpib_for("prologix:" + adapter.path());
    FindResult f = g.ibfind("GPIB0");
    EXPECT_GE(f.ud, 0) << f.result.cause.message();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  }
  {
    FakeAdapter adapter(std::chrono::milliseconds(1000));
    Gpib g = gpib_for("prologix:" + adapter.path() + "?reset_delay=0.3");
    FindResult f = g.ibfind("GPIB0");
    EXPECT_LT(f.ud, 0);
    EXPECT_EQ(f.result.cause.message(),
              "prologix:" + adapter.path() + ": the adapter did not answer ++ver");
  }
}

// An adapter that ignores ++spoll cannot tell an empty address: the message to it goes, and the
// read that finds nothing says that over such an adapter an absent instrument looks like a
// silent one.
TEST(PrologixLinkTest, AdapterWithoutSerialPollSaysItCannotTell) {
  FakeAdapter adapter(std::chrono::milliseconds(0), std::nullopt);
  Link link("prologix:" + adapter.path() + "?read_tmo_ms=100", T3s);
  ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
  link.gpib.ibpad(link.ud, 7);
  EXPECT_FALSE(link.gpib.ibclr(link.ud).failed());
  EXPECT_FALSE(link.gpib.ibwrt(link.ud, "id?").failed());
  std::array<std::uint8_t, 40> reply;
  const auto start = std::chrono::steady_clock::now();
  const IbResult r = link.gpib.ibrd(link.ud, reply);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(r.ibsta & TIMO);
  EXPECT_EQ(r.cause.message(),
            "reading from the instrument at address 7: no answer from address 7 within 3 s; "
            "over a Prologix adapter an absent instrument looks like a silent one");
}

// Over an adapter that answers serial polls, as Prologix and AR488 document ++spoll (the
// emulation does), a clear or a message to an address where nothing listens fails with ENOL
// in well under a second instead of a read waiting out its time-out; the scope's own address
// works after it, and the poll is not asked again there.
TEST(PrologixLinkTest, EmptyAddressIsToldAtOnce) {
  ScopeProcess scope = start_scope({"pad=5"});
  ASSERT_TRUE(scope.ok()) << scope.output();
  const std::vector<std::string> labels = {
      "prologix:" + scope.pty_path(), "prologix://127.0.0.1:" + std::to_string(scope.tcp_port())};
  const std::vector<std::string> uris = uris_of(scope);
  for (std::size_t i = 0; i < uris.size(); ++i) {
    SCOPED_TRACE(uris[i]);
    Link link(uris[i]);  // its clear goes to DEV1's address 1, where nothing listens
    ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
    EXPECT_EQ(link.clr.iberr, ENOL) << link.clr.cause.message();
    link.gpib.ibpad(link.ud, 7);
    const auto start = std::chrono::steady_clock::now();
    const IbResult clr = link.gpib.ibclr(link.ud);
    const IbResult wrt = link.gpib.ibwrt(link.ud, "id?");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    for (const IbResult& r : {clr, wrt}) {
      EXPECT_TRUE(r.failed());
      EXPECT_EQ(r.iberr, ENOL);
      EXPECT_EQ(r.cause.code(), Status::Code::kNoListener);
    }
    EXPECT_EQ(clr.cause.message(), "clearing the instrument at address 7: " + labels[i] +
                                       ": no instrument answers a serial poll at that address");
    link.gpib.ibpad(link.ud, 5);
    EXPECT_FALSE(link.gpib.ibclr(link.ud).failed());
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, "id?").failed());
    std::array<std::uint8_t, 40> reply;
    const IbResult r = link.gpib.ibrd(link.ud, reply);
    EXPECT_FALSE(r.failed()) << r.cause.message();
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + r.ibcnt), "ID TEK/11801B,V2.3,FV:1.0");
  }
}

// A read that ends at its count (the identification's 40 bytes of a longer reply) returns at
// once; the rest of the reply is drained before the next command, whose answer is clean; a
// reply of plain text shorter than the read ends at once. The adapter's read time-out is long
// here, so that a wait for the quiet line would show.
TEST(PrologixLinkTest, ReadsEndAtTheirCountOrAtTheEndOfText) {
  const std::string id = "ID TEK/11801B,V2.3,FV:1.0,A LONGER REPLY THAN THE READ TAKES";
  std::string escaped = id;
  for (std::size_t at; (at = escaped.find(' ')) != std::string::npos;)
    escaped.replace(at, 1, "%20");
  ScopeProcess scope = start_scope({"id=" + escaped});
  ASSERT_TRUE(scope.ok()) << scope.output();
  for (const std::string& uri : uris_of(scope, 1000)) {
    SCOPED_TRACE(uri);
    Link link(uri);
    ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, "id?").failed());
    std::array<std::uint8_t, 40> first;
    IbResult r = link.gpib.ibrd(link.ud, first);
    ASSERT_FALSE(r.failed()) << r.cause.message();
    EXPECT_FALSE(r.ibsta & END);
    EXPECT_EQ(std::string(first.begin(), first.end()), id.substr(0, 40));
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, "bitmap?").failed());
    std::array<std::uint8_t, 80> next;
    r = link.gpib.ibrd(link.ud, next);
    ASSERT_FALSE(r.failed()) << r.cause.message();
    EXPECT_TRUE(r.ibsta & END);
    EXPECT_EQ(std::string(next.begin(), next.begin() + r.ibcnt),
              "BITMAP DATAFORMAT:TIFF,DIR:HOR,FORM:HIRES,PORT:GPIB");
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, "id?").failed());
    std::array<std::uint8_t, 100> whole;
    r = link.gpib.ibrd(link.ud, whole);
    EXPECT_TRUE(r.ibsta & END);
    EXPECT_EQ(std::string(whole.begin(), whole.begin() + r.ibcnt), id);
    // Three messages, none waiting for the 1.25 s quiet line.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  }
}

// A reply left half read must not prefix the answer to the next message.
TEST(PrologixLinkTest, StaleReplyIsNotReadAsTheNextOne) {
  ScopeProcess scope = start_scope({});
  ASSERT_TRUE(scope.ok()) << scope.output();
  Link link(uris_of(scope)[1]);
  ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
  std::array<std::uint8_t, 5> part;
  link.gpib.ibwrt(link.ud, "id?");
  IbResult r = link.gpib.ibrd(link.ud, part);
  EXPECT_FALSE(r.failed());
  EXPECT_FALSE(r.ibsta & END);
  EXPECT_EQ(std::string(part.begin(), part.end()), "ID TE");
  link.gpib.ibwrt(link.ud, "bitmap?");
  std::array<std::uint8_t, 80> whole;
  whole.fill(' ');
  r = link.gpib.ibrd(link.ud, whole);
  ASSERT_FALSE(r.failed()) << r.cause.message();
  EXPECT_TRUE(r.ibsta & END);
  EXPECT_EQ(std::string(whole.begin(), whole.begin() + r.ibcnt),
            "BITMAP DATAFORMAT:TIFF,DIR:HOR,FORM:HIRES,PORT:GPIB");
}

// The back end against tests/peers/hostile_prologix.py, an adapter that misbehaves once the
// hardcopy starts: it goes silent, trickles a byte every half second, or stops reading what
// we send. Each wait ends at its deadline (a short device time-out here) and within a second of
// a request to end the program (under the program's own 100 s), on a pseudo-terminal and on
// TCP.
struct HostileCase {
  const char* mode;
  bool tcp;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.mode << (c.tcp ? " tcp" : " pty"); }

class PrologixHostileTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    const std::string file = (dir_.path() / "HARDCOPY").string();
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
    std::ofstream(file, std::ios::binary) << bytes;
    peer_ = std::make_unique<ScopeProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{HOSTILE_PROLOGIX, GetParam().tcp ? "--tcp" : "--pty",
                                 std::string("--mode=") + GetParam().mode, "--hardcopy=" + file});
  }

  std::string uri() const {
    return GetParam().tcp ? "prologix://127.0.0.1:" + std::to_string(peer_->tcp_port())
                          : "prologix:" + peer_->pty_path();
  }

  // What stalls: the hardcopy read for silent and trickle; for deaf, a write too big for the
  // buffers between us and an adapter that no longer reads.
  struct Outcome {
    Status status;
    std::size_t count = 0;
    std::string bytes;
  };
  Outcome stall(Link& link, bool whole_file) {
    link.gpib.ibwrt(link.ud, set_up_command());
    link.gpib.ibwrt(link.ud, "COPY START");
    Outcome o;
    if (std::string(GetParam().mode) == "deaf") {
      const IbResult w = link.gpib.ibwrt(link.ud, std::string(8 << 20, 'x'));
      o.status = w.cause;
      return o;
    }
    if (whole_file) {
      const IbResult r = link.gpib.ibrdf(link.ud, dir_.path() / "GOT.TIF");
      o.status = r.cause;
      o.count = static_cast<std::size_t>(r.ibcnt);
      return o;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    const IbResult r = link.gpib.ibrd(link.ud, buffer);
    o.status = r.cause;
    o.count = static_cast<std::size_t>(r.ibcnt);
    o.bytes.assign(buffer.begin(), buffer.begin() + r.ibcnt);
    EXPECT_FALSE(r.ibsta & END);
    return o;
  }

  TempDir dir_;
  std::unique_ptr<ScopeProcess> peer_;
};

INSTANTIATE_TEST_SUITE_P(Modes, PrologixHostileTest,
                         ::testing::Values(HostileCase{"silent", false},
                                           HostileCase{"silent", true},
                                           HostileCase{"trickle", false},
                                           HostileCase{"trickle", true}, HostileCase{"deaf", false},
                                           HostileCase{"deaf", true}),
                         [](const auto& info) {
                           return std::string(info.param.mode) + (info.param.tcp ? "Tcp" : "Pty");
                         });

TEST_P(PrologixHostileTest, WaitEndsAtItsDeadline) {
  ASSERT_TRUE(peer_->ok()) << peer_->output();
  Link link(uri(), T3s);
  ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = stall(link, false);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  const std::string mode = GetParam().mode;
  if (mode == "trickle") {
    // What trickled in so far is handed over as it came; the rest is for the next read.
    EXPECT_TRUE(o.status.is_ok()) << o.status.message();
    EXPECT_GE(o.count, 3u);
    EXPECT_LE(o.count, 12u);
    EXPECT_EQ(o.bytes, file_bytes(dir_.path() / "HARDCOPY").substr(0, o.count));
  } else {
    EXPECT_EQ(o.status.code(), Status::Code::kTimeout) << o.status.message();
    const std::string detail = mode == "deaf"
                                   ? "the adapter stopped taking what is sent to it; check the "
                                     "instrument and the adapter, then power the adapter off "
                                     "and on"
                                   : "nothing came from the instrument within the time-out";
    EXPECT_EQ(o.status.detail(), detail);
  }
}

TEST_P(PrologixHostileTest, TerminationEndsTheWaitWithinASecond) {
  ASSERT_TRUE(peer_->ok()) << peer_->output();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Link link(uri(), T100s);
        if (link.board.ud < 0) std::_Exit(2);
        std::chrono::steady_clock::time_point asked;
        std::thread asker([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          asked = std::chrono::steady_clock::now();
          request_termination(SIGTERM);
        });
        const Outcome o = stall(link, true);
        const auto ended = std::chrono::steady_clock::now();
        asker.join();
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked);
        const bool ok = o.status.code() == Status::Code::kAborted &&
                        o.status.detail() == "the program was told to end" &&
                        late < std::chrono::seconds(1) &&
                        !std::filesystem::exists(dir_.path() / "GOT.TIF");
        if (!ok)
          std::fprintf(stderr, "%s, %lld ms after the request\n", o.status.message().c_str(),
                       static_cast<long long>(late.count()));
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Where a hardcopy ends, against the hostile adapter serving crafted messages: the simulated
// scope's TIFF (its header gives its size) with or without bytes behind it, whole or with a
// pause, read as the program reads it (its judge tells the size), from an adapter that appends
// its mark on EOI and from one of older firmware that ignores ++eot_enable. The mark at just the
// size ends the hardcopy a moment later, without the wait for the quiet line, unless more comes
// meanwhile; a byte equal to the eot byte short of the size is data however long the line stays
// quiet after it; bytes past the size are kept, also after a pause of 50 ms; once the size has
// come a quiet line ends the hardcopy with or without the mark. A hardcopy that stops short of
// its size fails as cut short when nothing more comes within the time-out. The next command
// finds the line clean, so that its own answer is not prefixed by the rest of a hardcopy.
class PrologixEndTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Transports, PrologixEndTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tcp" : "Pty"; });

TEST_P(PrologixEndTest, HardcopyEndsWhereItsHeaderSays) {
  const bool tcp = GetParam();
  std::string tiff;
  {
    auto source = sim::make_hardcopy({}, 0);
    tiff.resize(static_cast<std::size_t>(source->size()));
    std::size_t at = 0;
    while (at < tiff.size())
      at += source->read(
          std::span(reinterpret_cast<std::uint8_t*>(tiff.data()), tiff.size()).subspan(at));
  }
  const std::string eot = "\xfe", tail = "tail";
  const std::string size = std::to_string(tiff.size());
  const std::string past = std::to_string(tiff.size() + 1);
  // A data byte equal to the eot byte halfway through the image data.
  const std::size_t half = tiff.size() / 2;
  std::string tiff_fe = tiff;
  tiff_fe[half - 1] = '\xfe';
  const std::string after_fe = std::to_string(half);
  const struct {
    const char* name;
    std::string sent;    // the message
    std::string mode;    // how the adapter sends it
    bool old_firmware;   // the adapter ignores ++eot_enable
    int read_tmo_ms;     // the adapter's read time-out: the quiet window is 250 ms longer
    std::string stored;  // empty: the capture fails
    bool at_once;        // ends without the wait for the quiet line
    int within_ms;       // the reading ends within that
  } cases[] = {
      {"just the size the header gives", tiff, "whole", false, 1500, tiff, true, 1300},
      {"the mark after a pause", tiff, "split=" + size + ",0.3", false, 1500, tiff, true, 1300},
      {"the eot byte's value at that size, more behind it", tiff + eot + tail, "whole", false, 1500,
       tiff + eot + tail, false, 3000},
      {"the eot byte's value at that size, the rest after a pause", tiff + eot + tail,
       "split=" + past + ",0.6", false, 1500, tiff, true, 1300},
      {"the eot byte's value at that size, the rest after 50 ms", tiff + eot + tail,
       "split=" + past + ",0.05", false, 500, tiff + eot + tail, false, 3000},
      {"the eot byte's value short of the size, then a pause past the quiet window", tiff_fe,
       "split=" + after_fe + ",1.2", false, 500, tiff_fe, false, 4000},
      {"more than the header gives", tiff + tail, "whole", false, 1500, tiff + tail, false, 3000},
      {"more than the header gives after 50 ms", tiff + tail, "split=" + size + ",0.05", false, 500,
       tiff + tail, false, 3000},
      {"less than the header gives", tiff, "cut=" + std::to_string(tiff.size() - 100), false, 1500,
       "", false, 7000},
      {"older firmware: just the size the header gives", tiff, "whole", true, 500, tiff, false,
       5000},
      {"older firmware: more than the header gives", tiff + tail, "whole", true, 500, tiff + tail,
       false, 5000},
      {"older firmware: the eot byte's value short of the size, then a pause", tiff_fe,
       "split=" + after_fe + ",1.2", true, 500, tiff_fe, false, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string sent = (dir.path() / "SENT").string();
    std::ofstream(sent, std::ios::binary) << c.sent;
    std::vector<std::string> args = {HOSTILE_PROLOGIX, tcp ? "--tcp" : "--pty", "--mode=" + c.mode,
                                     "--hardcopy=" + sent};
    if (c.old_firmware) args.push_back("--firmware=old");
    ScopeProcess peer("/usr/bin/python3", args);
    ASSERT_TRUE(peer.ok()) << peer.output();
    const std::string uri = tcp ? "prologix://127.0.0.1:" + std::to_string(peer.tcp_port())
                                : "prologix:" + peer.pty_path();
    Link link(uri + "?read_tmo_ms=" + std::to_string(c.read_tmo_ms), T3s);
    ASSERT_GE(link.board.ud, 0) << link.board.result.cause.message();
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, set_up_command()).failed());
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, "COPY START").failed());
    workflow::HardcopyCheck check;
    const auto start = std::chrono::steady_clock::now();
    const IbResult r = link.gpib.ibrdf(link.ud, dir.path() / "GOT.TIF", {}, &check);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.stored.empty()) {
      EXPECT_TRUE(r.failed());
      // Short by the 100 bytes that never came; the mark, taken for data, is counted.
      EXPECT_EQ(r.cause.detail(), "cut short at " + std::to_string(tiff.size() - 99) + " of the " +
                                      size +
                                      " bytes expected: nothing more came from the instrument "
                                      "within 3 s");
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "GOT.TIF"));
    } else {
      ASSERT_FALSE(r.failed()) << r.cause.message();
      EXPECT_TRUE(r.ibsta & END);
      EXPECT_TRUE(file_bytes(dir.path() / "GOT.TIF") == c.stored)
          << file_bytes(dir.path() / "GOT.TIF").size() << " bytes stored of " << c.stored.size();
    }
    EXPECT_LT(took, std::chrono::milliseconds(c.within_ms));
    if (!c.at_once) {
      EXPECT_GE(took, std::chrono::milliseconds(c.read_tmo_ms));
    }
    // The next command finds the line clean: nothing of the hardcopy prefixes its answer.
    EXPECT_FALSE(link.gpib.ibclr(link.ud).failed());
    ASSERT_FALSE(link.gpib.ibwrt(link.ud, "id?").failed());
    std::array<std::uint8_t, 40> reply;
    const IbResult id = link.gpib.ibrd(link.ud, reply);
    EXPECT_FALSE(id.failed()) << id.cause.message();
    // Without the mark, a reply ends on the quiet line, which says nothing of EOI.
    EXPECT_EQ((id.ibsta & END) != 0, !c.old_firmware) << id.cause.message();
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + id.ibcnt), "ID TEK/11801B,V2.3,FV:1.0");
  }
}

// An adapter of older firmware that ignores ++eot_enable is told once, when it is found, on
// standard error (where the lines of a driver library go); one that takes it is not.
TEST(PrologixLinkTest, AdapterThatIgnoresEotEnableIsTold) {
  for (const bool old_firmware : {true, false}) {
    SCOPED_TRACE(old_firmware ? "older firmware" : "current firmware");
    std::vector<std::string> args = {HOSTILE_PROLOGIX, "--pty", "--mode=silent"};
    if (old_firmware) args.push_back("--firmware=old");
    ScopeProcess peer("/usr/bin/python3", args);
    ASSERT_TRUE(peer.ok()) << peer.output();
    const std::string uri = "prologix:" + peer.pty_path();
    ::testing::internal::CaptureStderr();
    {
      Link link(uri, T3s);
      EXPECT_GE(link.board.ud, 0) << link.board.result.cause.message();
    }
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, old_firmware ? "harkopix: " + uri +
                                       ": the adapter did not take ++eot_enable (older firmware); "
                                       "replies end on a quiet line, hardcopies at the size their "
                                       "header gives\n"
                                 : "");
  }
}

// The settings a URI gives, in one line, for comparing word for word.
std::string described(const PrologixSettings& s) {
  char delay[32];
  std::snprintf(delay, sizeof delay, "%g", s.reset_delay.count());
  return (s.serial ? "serial " + s.path + " baud " + std::to_string(s.baud)
                   : "tcp " + s.host + " port " + std::to_string(s.port)) +
         " reset_delay " + delay + " read_tmo_ms " + std::to_string(s.read_tmo_ms) + " label " +
         s.label;
}

TEST(PrologixSettingsTest, UriTable) {
  const harkopix::testing::SettingsCase cases[] = {
      {"prologix:/dev/ttyUSB0",
       "serial /dev/ttyUSB0 baud 115200 reset_delay 4 read_tmo_ms 500 label prologix:/dev/ttyUSB0"},
      {"prologix:/dev/x?baud=9600&read_tmo_ms=1&reset_delay=0.5&baud=19200",
       "serial /dev/x baud 19200 reset_delay 0.5 read_tmo_ms 1 label prologix:/dev/x"},
      {"prologix://10.0.0.5",
       "tcp 10.0.0.5 port 1234 reset_delay 3 read_tmo_ms 500 label prologix://10.0.0.5:1234"},
      {"prologix://gw:99/?read_tmo_ms=3000&reset_delay=60",
       "tcp gw port 99 reset_delay 60 read_tmo_ms 3000 label prologix://gw:99"},
      {"prologix://[::1]",
       "tcp ::1 port 1234 reset_delay 3 read_tmo_ms 500 label prologix://[::1]:1234"},
      {"prologix://h?reset_delay=0",
       "tcp h port 1234 reset_delay 0 read_tmo_ms 500 label prologix://h:1234"},
      {"prologix:",
       "interface \"prologix:\": give a serial device or a host: prologix:/dev/ttyUSB0 or "
       "prologix://host:1234"},
      {"prologix:dev/ttyUSB0",
       "interface \"prologix:dev/ttyUSB0\": give a serial device or a host: prologix:/dev/ttyUSB0 "
       "or prologix://host:1234"},
      {"prologix:/dev/x?baud=921600",
       "serial /dev/x baud 921600 reset_delay 4 read_tmo_ms 500 label prologix:/dev/x"},
      {"prologix:/dev/x?baud=1200",
       "serial /dev/x baud 1200 reset_delay 4 read_tmo_ms 500 label prologix:/dev/x"},
      {"prologix:/dev/x?baud=12x",
       "interface \"prologix:/dev/x?baud=12x\": baud=12x is not a baud rate the adapter takes "
       "(1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600)"},
      {"prologix:/dev/x?baud=0",
       "interface \"prologix:/dev/x?baud=0\": baud=0 is not a baud rate the adapter takes "
       "(1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600)"},
      {"prologix:/dev/x?baud=12345",
       "interface \"prologix:/dev/x?baud=12345\": baud=12345 is not a baud rate the adapter "
       "takes (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600)"},
      {"prologix:/dev/x?baud=99999999999",
       "interface \"prologix:/dev/x?baud=99999999999\": baud=99999999999 is not a baud rate the "
       "adapter takes (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 or "
       "921600)"},
      {"prologix://h?baud=9600",
       "interface \"prologix://h?baud=9600\": baud is for serial adapters only"},
      {"prologix://h/gpib0",
       "interface \"prologix://h/gpib0\": a GPIB-ETHERNET address takes no path: "
       "prologix://host:1234"},
      {"prologix://h?read_tmo_ms=5000",
       "interface \"prologix://h?read_tmo_ms=5000\": read_tmo_ms=5000 is not 1 to 3000"},
      {"prologix://h?read_tmo_ms=0",
       "interface \"prologix://h?read_tmo_ms=0\": read_tmo_ms=0 is not 1 to 3000"},
      {"prologix:/dev/x?reset_delay=60.5",
       "interface \"prologix:/dev/x?reset_delay=60.5\": reset_delay=60.5 is not 0 to 60 seconds"},
      {"prologix:/dev/x?reset_delay=",
       "interface \"prologix:/dev/x?reset_delay=\": reset_delay= is not 0 to 60 seconds"},
      {"prologix:/dev/x?reset_delay=nan",
       "interface \"prologix:/dev/x?reset_delay=nan\": reset_delay=nan is not 0 to 60 seconds"},
      {"prologix:/dev/x?reset_delay=-1",
       "interface \"prologix:/dev/x?reset_delay=-1\": reset_delay=-1 is not 0 to 60 seconds"},
      {"prologix://h?read_tmo_ms=99999999999",
       "interface \"prologix://h?read_tmo_ms=99999999999\": read_tmo_ms=99999999999 is not 1 to "
       "3000"},
      {"prologix:/dev/x?reset_delay=1s",
       "interface \"prologix:/dev/x?reset_delay=1s\": reset_delay=1s is not 0 to 60 seconds"},
      {"prologix:/dev/x?colour=red",
       "interface \"prologix:/dev/x?colour=red\": unknown option \"colour\" (known: baud, "
       "reset_delay, read_tmo_ms)"},
  };
  PrologixSettings untouched;
  untouched.label = "untouched";
  harkopix::testing::check_settings_table(std::span(cases), untouched, parse_prologix_settings,
                                          described);
}

}  // namespace
}  // namespace harkopix::gpib
