// The bus trace: how a status word, bytes and a URI are shown; each call through the tracing
// driver reaching the driver it wraps, unchanged, with its line; a capture over the simulated
// scope traced call by call; a trace that cannot be written (a full disk) told once while the
// capture is stored; and the file it goes into: a regular file only, created or emptied.
#include "gpib/bus_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "base/diagnostic_lines.h"
#include "base/log_file.h"
#include "gpib/bus_driver.h"
#include "gpib/driver_factory.h"
#include "gpib/gpib.h"
#include "gpib/interface_uri.h"
#include "gpib/ni488_codes.h"
#include "test_support.h"
#include "workflow/one_shot.h"

namespace harkopix::gpib {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::TempDir;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A trace into a file of the temporary directory, and the lines it holds.
class TraceFile {
 public:
  TraceFile() {
    EXPECT_TRUE(BusTrace::open(
                    path(), [this](const Status& s) { told.push_back(s.message()); }, &trace)
                    .is_ok());
  }
  fs::path path() const { return dir_.path() / "bus.txt"; }
  // The lines of the calls, without the heading's and without the two time columns.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    static const std::regex kCall(R"(^ {0,11}\d+\.\d{6} {1,9}\d+\.\d{6} (.*)$)");
    static const std::regex kDetail(R"(^ {0,11}\d+\.\d{6} {13}(\w+: .*)$)");
    for (const std::string& l : lines_of(file_bytes(path()))) {
      std::smatch m;
      if (l.starts_with("#")) continue;
      if (std::regex_match(l, m, kDetail)) {
        out.push_back("  " + m[1].str());
        continue;
      }
      EXPECT_TRUE(std::regex_match(l, m, kCall)) << l;
      out.push_back(m[1]);
    }
    return out;
  }

  std::unique_ptr<BusTrace> trace;
  std::vector<std::string> told;

 private:
  TempDir dir_{"bus_trace"};
};

TEST(BusTraceTest, StatusBytesAndUrisAsTheTraceShowsThem) {
  EXPECT_EQ(ibsta_text(0), "0x0000 <>");
  EXPECT_EQ(ibsta_text(END | CMPL), "0x2100 <END CMPL>");
  EXPECT_EQ(ibsta_text(ERR | TIMO | CMPL), "0xc100 <ERR TIMO CMPL>");
  EXPECT_EQ(ibsta_text(0xffff),
            "0xffff <ERR TIMO END SRQI RQS SPOLL EVENT CMPL LOK REM CIC ATN TACS LACS DTAS DCAS>");

  const struct {
    std::string bytes;
    std::size_t max;
    std::string shown;
  } texts[] = {
      {"id?", 256, "\"id?\""},
      {"", 256, "\"\""},
      {"ID TEK/11801B\r\n", 256, "\"ID TEK/11801B\\r\\n\""},
      // A terminal escape, a NUL, DEL and the upper half never reach the file raw.
      {std::string("\x1b[2J\0\x7f\x80\xff", 8), 256, "\"\\x1b[2J\\x00\\x7f\\x80\\xff\""},
      {"tab\there \"quoted\" back\\slash", 256, "\"tab\\there \\\"quoted\\\" back\\\\slash\""},
      {"abcdef", 4, "\"abcd\"+2"},
  };
  for (const auto& t : texts) EXPECT_EQ(quoted_bytes(bytes_of(t.bytes), t.max), t.shown);

  EXPECT_EQ(hex_bytes(bytes_of(std::string("II*\0", 4))), "49492a00");
  EXPECT_EQ(hex_bytes(bytes_of(std::string("MM\0*", 4))), "4d4d002a");
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  EXPECT_EQ(hex_bytes(bytes_of(std::string(33, '\xab'))), ab + "...");
  EXPECT_EQ(hex_bytes({}), "");

  const struct {
    const char* uri;
    const char* shown;
  } uris[] = {
      {"sim?pad=5", "sim?pad=5"},
      {"prologix:/dev/ttyUSB0", "prologix:/dev/ttyUSB0"},
      {"vxi11://gw:1024/gpib0", "vxi11://gw:1024/gpib0"},
      {"vxi11://user:secret@gw/gpib0", "vxi11://user:***@gw/gpib0"},
      {"prologix://me:p@ss@host:1234?x=1", "prologix://me:***@host:1234?x=1"},
      {"vxi11://user@gw/gpib0", "vxi11://user@gw/gpib0"},
      {"TCPIP::gw::gpib0,7::INSTR", "TCPIP::gw::gpib0,7::INSTR"},
  };
  for (const auto& u : uris) EXPECT_EQ(uri_for_trace(u.uri), u.shown) << u.uri;
}

// A driver that records each call that reaches it and answers with results of its own.
class Recording : public Driver {
 public:
  int find(std::string_view name, IbResult& result) override {
    calls.push_back("find " + std::string(name));
    result = done(0);
    return name == "GPIB0" ? 0 : 4;
  }
  IbResult sic(int board) override { return note("sic " + std::to_string(board)); }
  IbResult tmo(int ud, int code) override {
    return note("tmo " + std::to_string(ud) + " " + std::to_string(code));
  }
  IbResult clr(int ud) override { return note("clr " + std::to_string(ud)); }
  IbResult pad(int ud, int address) override {
    return note("pad " + std::to_string(ud) + " " + std::to_string(address));
  }
  IbResult wrt(int ud, std::span<const std::uint8_t> data) override {
    calls.push_back("wrt " + std::to_string(ud) + " " + std::string(data.begin(), data.end()));
    return done(static_cast<long>(data.size()));
  }
  IbResult rd(int ud, std::span<std::uint8_t> buffer) override {
    calls.push_back("rd " + std::to_string(ud) + " " + std::to_string(buffer.size()));
    return reply(buffer);
  }
  IbResult rd_expecting(int ud, std::span<std::uint8_t> buffer, std::uint64_t left) override {
    calls.push_back("rd_expecting " + std::to_string(ud) + " " + std::to_string(buffer.size()) +
                    " " + std::to_string(left));
    return reply(buffer);
  }
  IbResult lock(int ud, std::chrono::milliseconds wait) override {
    return note("lock " + std::to_string(ud) + " " + std::to_string(wait.count()));
  }
  IbResult unlock(int ud) override { return note("unlock " + std::to_string(ud)); }
  Reach reach() const override { return Reach::kOneInstrument; }
  std::size_t preferred_block_size() const override { return 1234; }
  bool reads_end_with_the_message() const override { return true; }
  void set_diagnostics(DiagnosticLines* lines) override { diagnostics = lines; }
  std::string library_name() const override { return "recording"; }
  void set_trace(BusTrace* t) override { trace = t; }

  std::vector<std::string> calls;
  std::string answer = "ID TEK/11801B\x1b]0;x\x07\n";
  DiagnosticLines* diagnostics = nullptr;
  BusTrace* trace = nullptr;

 private:
  static IbResult done(long count) { return result_from(Status::ok(), count, false); }
  IbResult note(std::string call) {
    calls.push_back(std::move(call));
    return done(0);
  }
  IbResult reply(std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(buffer.size(), answer.size());
    std::copy_n(answer.begin(), n, buffer.begin());
    return result_from(Status::ok(), static_cast<long>(n), true);
  }
};

class NoLines : public DiagnosticLines {
 public:
  Mark mark() override { return 0; }
  Since since(Mark) override { return {}; }
};

TEST(BusTraceTest, EachCallReachesTheWrappedDriverUnchangedWithItsLine) {
  TraceFile file;
  auto owned = std::make_unique<Recording>();
  Recording& inner = *owned;
  TracingDriver driver(std::move(owned), file.trace.get());
  // The wrapped driver may write lines of its own.
  EXPECT_EQ(inner.trace, file.trace.get());
  inner.trace->detail("recording", "a line of its own\r");
  driver.set_trace(nullptr);
  EXPECT_EQ(inner.trace, nullptr);

  IbResult r;
  EXPECT_EQ(driver.find("GPIB0", r), 0);
  EXPECT_EQ(driver.find("DEV1", r), 4);
  EXPECT_FALSE(driver.sic(0).failed());
  EXPECT_FALSE(driver.tmo(4, T100s).failed());
  EXPECT_FALSE(driver.clr(4).failed());
  EXPECT_FALSE(driver.pad(4, 7).failed());
  EXPECT_EQ(driver.wrt(4, bytes_of("id?")).ibcnt, 3);
  std::vector<std::uint8_t> buffer(64);
  EXPECT_EQ(driver.rd(4, buffer).ibcnt, 20);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 20), inner.answer);
  EXPECT_EQ(driver.rd_expecting(4, std::span(buffer).first(8), 5).ibcnt, 8);
  EXPECT_FALSE(driver.lock(4, std::chrono::milliseconds(1500)).failed());
  EXPECT_FALSE(driver.unlock(4).failed());
  EXPECT_EQ(driver.reach(), Reach::kOneInstrument);
  EXPECT_EQ(driver.preferred_block_size(), 1234u);
  EXPECT_TRUE(driver.reads_end_with_the_message());
  NoLines lines;
  driver.set_diagnostics(&lines);
  EXPECT_EQ(inner.diagnostics, &lines);
  EXPECT_EQ(driver.library_name(), "recording");
  driver.begin_file_read(4);
  EXPECT_EQ(driver.rd(4, std::span(buffer).first(4)).ibcnt, 4);
  driver.end_file_read(4, result_from(Status::timeout("reading", "no byte came"), 4, false));

  EXPECT_EQ(inner.calls,
            (std::vector<std::string>{"find GPIB0", "find DEV1", "sic 0", "tmo 4 15", "clr 4",
                                      "pad 4 7", "wrt 4 id?", "rd 4 64", "rd_expecting 4 8 5",
                                      "lock 4 1500", "unlock 4", "rd 4 4"}));
  EXPECT_EQ(
      file.calls(),
      (std::vector<std::string>{
          R"(  recording: a line of its own\r)",
          R"(ibfind "GPIB0" -> ud=0 ibsta=0x0100 <CMPL> ibcnt=0)",
          R"(ibfind "DEV1" -> ud=4 ibsta=0x0100 <CMPL> ibcnt=0)",
          R"(ibsic ud=0 GPIB0 -> ibsta=0x0100 <CMPL> ibcnt=0)",
          R"(ibtmo ud=4 DEV1 T100s -> ibsta=0x0100 <CMPL> ibcnt=0)",
          R"(ibclr ud=4 DEV1 -> ibsta=0x0100 <CMPL> ibcnt=0)",
          R"(ibpad ud=4 DEV1 7 -> ibsta=0x0100 <CMPL> ibcnt=0)",
          R"(ibwrt ud=4 DEV1 pad=7 "id?" -> ibsta=0x0100 <CMPL> ibcnt=3)",
          R"(ibrd ud=4 DEV1 pad=7 max=64 -> ibsta=0x2100 <END CMPL> ibcnt=20 "ID TEK/11801B\x1b]0;x\x07\n")",
          R"(ibrd ud=4 DEV1 pad=7 max=8 expecting=5 -> ibsta=0x2100 <END CMPL> ibcnt=8 "ID TEK/1")",
          R"(iblock ud=4 DEV1 pad=7 wait=1500ms -> ibsta=0x0100 <CMPL> ibcnt=0)",
          R"(ibunlock ud=4 DEV1 pad=7 -> ibsta=0x0100 <CMPL> ibcnt=0)",
          R"(ibrdf ud=4 DEV1 pad=7 read max=4 -> ibsta=0x2100 <END CMPL> ibcnt=4 hex=49442054)",
          R"(ibrdf ud=4 DEV1 pad=7 -> ibsta=0xc100 <ERR TIMO CMPL> iberr=EABO ibcnt=4 cause="reading: no byte came")",
      }));
  EXPECT_TRUE(file.told.empty());
}

TEST(BusTraceTest, ACaptureOverTheSimulatedScopeCallByCall) {
  TraceFile file;
  TempDir dir;
  InterfaceUri uri;
  ASSERT_TRUE(parse_interface_uri("sim?pad=7", &uri).is_ok());
  std::unique_ptr<Driver> sim;
  ASSERT_TRUE(make_driver(uri, &sim).is_ok());
  Gpib gpib(std::move(sim));
  gpib.set_trace(file.trace.get());
  workflow::OneShotRequest request;
  request.address = 7;
  request.output = workflow::OneShotRequest::Output::kFile;
  request.file = dir.path() / "scope.tif";
  const workflow::OneShotResult result = workflow::capture_once(gpib, request);
  ASSERT_EQ(result.outcome, workflow::Outcome::kDone) << result.cause.message();

  const std::vector<std::string> calls = file.calls();
  std::vector<std::string> ops;
  ops.reserve(calls.size());
  for (const std::string& c : calls) ops.push_back(c.substr(0, c.find(' ')));
  // The link (a command mode's: no interface clear), the lock of the address, the
  // identification, the set-up, "COPY START", then the reads of the hardcopy, the read-to-file's
  // own line, which counts every byte stored, and the lock let go.
  ASSERT_GE(ops.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 3),
            (std::vector<std::string>{"ibfind", "ibfind", "ibtmo"}));
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "ibsic"), 0);
  EXPECT_LT(std::find(ops.begin(), ops.end(), "iblock") - ops.begin(),
            std::find(calls.begin(), calls.end(),
                      "ibwrt ud=1 DEV1 pad=7 \"id?\" -> ibsta=0x0100 <CMPL> ibcnt=3") -
                calls.begin());
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "ibrd ud=1 DEV1 pad=7 max=40 -> ibsta=0x2100 <END CMPL> ibcnt=25 "
                      "\"ID TEK/11801B,V2.3,FV:1.0\""),
            calls.end());
  EXPECT_TRUE(std::find(calls.begin(), calls.end(),
                        "ibwrt ud=1 DEV1 pad=7 \"COPY START\" -> ibsta=0x0100 <CMPL> ibcnt=10") !=
              calls.end());
  EXPECT_EQ(calls.back(), "ibunlock ud=1 DEV1 pad=7 -> ibsta=0x0100 <CMPL> ibcnt=0");
  EXPECT_TRUE(calls[ops.size() - 3].starts_with("ibrdf ud=1 DEV1 pad=7 read")) << calls.back();
  EXPECT_EQ(calls[ops.size() - 2], "ibrdf ud=1 DEV1 pad=7 -> ibsta=0x2100 <END CMPL> ibcnt=" +
                                       std::to_string(result.bytes));
  const auto first_read = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.starts_with("ibrdf ud=1 DEV1 pad=7 read");
  });
  ASSERT_NE(first_read, calls.end());
  EXPECT_TRUE(first_read->ends_with(" hex=4949")) << *first_read;
}

TEST(BusTraceTest, AFindWithoutADriverHasItsLine) {
  TraceFile file;
  Gpib gpib([](std::unique_ptr<Driver>*, std::string*) {
    return Status::invalid("HARKOPIX_GPIB", "unknown scheme \"bogus\"");
  });
  gpib.set_trace(file.trace.get());
  EXPECT_LT(gpib.ibfind("GPIB0").ud, 0);
  EXPECT_EQ(file.calls(), (std::vector<std::string>{
                              R"(ibfind "GPIB0" -> ud=-1 ibsta=0x8100 <ERR CMPL> iberr=EARG )"
                              R"(ibcnt=0 cause="HARKOPIX_GPIB: unknown scheme \"bogus\"")"}));
}

TEST(BusTraceTest, ATraceThatCannotBeWrittenIsToldOnceAndTheCaptureStored) {
  // /dev/full fails every write with ENOSPC, as a full disk does.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::vector<std::string> told;
  BusTrace trace(full, [&told](const Status& s) { told.push_back(s.message()); });
  TempDir dir;
  Gpib gpib = testing::gpib_for("sim");
  gpib.set_trace(&trace);
  workflow::OneShotRequest request;
  request.address = 5;
  request.output = workflow::OneShotRequest::Output::kFile;
  request.file = dir.path() / "scope.tif";
  const workflow::OneShotResult result = workflow::capture_once(gpib, request);
  ASSERT_EQ(result.outcome, workflow::Outcome::kDone) << result.cause.message();
  EXPECT_EQ(file_bytes(request.file).size(), result.bytes);
  EXPECT_TRUE(trace.failed());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "writing the trace: No space left on device");
}

TEST(BusTraceTest, TheTraceFileIsARegularFileCreatedOrEmptied) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.path() / "to-fifo");
  fs::create_directory(dir.path() / "directory");
  const struct {
    fs::path name;
    const char* detail;
  } refused[] = {
      {fifo,
       "that is a FIFO, which cannot hold it; give the name of a regular file to create or "
       "replace"},
      {dir.path() / "to-fifo",
       "that is a symbolic link to a FIFO, which cannot hold it; give the "
       "name of a regular file to create or replace"},
      {dir.path() / "directory",
       "that is a directory, which cannot hold it; give the name of a "
       "regular file to create or replace"},
      {"/dev/null",
       "that is a character device, which cannot hold it; give the name of a "
       "regular file to create or replace"},
  };
  for (const auto& r : refused) {
    int fd = -1;
    const Status s = create_log_file(r.name, "the trace file", &fd);
    EXPECT_EQ(s.code(), Status::Code::kInvalid) << r.name;
    EXPECT_EQ(s.context(), "opening the trace file " + r.name.string());
    EXPECT_EQ(s.detail(), r.detail);
    EXPECT_EQ(fd, -1);
  }
  int fd = -1;
  EXPECT_EQ(create_log_file(dir.path() / "missing" / "t.txt", "the trace file", &fd).code(),
            Status::Code::kNotFound);

  // A new file gets 0644 under the umask; an earlier one is emptied and keeps its mode, also
  // through a link, which stays.
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(create_log_file(dir.path() / "new.txt", "the trace file", &fd).is_ok());
  ::umask(mask);
  ::close(fd);
  EXPECT_EQ(fs::status(dir.path() / "new.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::ofstream(dir.path() / "old.txt") << "an earlier trace";
  fs::permissions(dir.path() / "old.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("old.txt", dir.path() / "link");
  ASSERT_TRUE(create_log_file(dir.path() / "link", "the trace file", &fd).is_ok());
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_EQ(file_bytes(dir.path() / "old.txt"), "x");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(fs::status(dir.path() / "old.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace harkopix::gpib
