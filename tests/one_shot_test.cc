// The one-shot capture over the in-process simulated scope: where a whole hardcopy is stored
// (the name given, an automatic name with -2, -3 ..., a descriptor), what each failure says and
// leaves (nothing stored, an earlier file as it was, no temporary file, the scope cleared), and
// a break in the middle of the transfer.
#include "workflow/one_shot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/stop_request.h"
#include "recording_driver.h"
#include "test_support.h"
#include "workflow/hardcopy_settings.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;
using Output = OneShotRequest::Output;

class OneShotTest : public ::testing::Test {
 protected:
  OneShotResult capture(const std::string& uri, OneShotRequest request,
                        const ProgressSink& progress = {}) {
    auto recorder = std::make_unique<::harkopix::testing::Recorder>(uri);
    recorder_ = recorder.get();
    gpib_ = std::make_unique<gpib::Gpib>(std::move(recorder));
    if (request.address == 0) request.address = 5;
    request.clock = ::harkopix::testing::fixed_clock;
    return capture_once(*gpib_, request, progress);
  }

  OneShotRequest to_file(const std::string& name) const {
    OneShotRequest r;
    r.output = Output::kFile;
    r.file = dir_ / name;
    return r;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string bytes(const std::string& name) const {
    return ::harkopix::testing::file_bytes(dir_ / name);
  }

  ::harkopix::testing::TempDir temp_{"one-shot"};
  const fs::path dir_ = temp_.path();
  std::unique_ptr<gpib::Gpib> gpib_;
  ::harkopix::testing::Recorder* recorder_ = nullptr;
};

// The settings reach the scope as the menu sends them, and the hardcopy is the one they ask
// for: a colour portrait differs from a black-and-white landscape.
TEST_F(OneShotTest, StoresTheHardcopyOfTheSettingsUnderTheNameGiven) {
  std::ofstream(dir_ / "a.tif") << "earlier";
  OneShotResult r = capture("sim", to_file("a.tif"));
  ASSERT_EQ(r.outcome, Outcome::kDone) << r.cause.message();
  EXPECT_EQ(r.model, "11801B");
  EXPECT_EQ(r.stored, dir_ / "a.tif");
  EXPECT_EQ(r.bytes, bytes("a.tif").size());
  EXPECT_EQ(bytes("a.tif").substr(0, 2), "II");
  const std::vector<std::string> sent(recorder_->calls.end() - 2, recorder_->calls.end());
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "wrt " + std::string(kSetUpCommand) + ";BITM DIR:HOR;BITM FORM:HIRES",
                      "wrt COPY START"}));

  OneShotRequest colour = to_file("b.tif");
  colour.vertical = colour.colour = true;
  r = capture("sim", colour);
  ASSERT_EQ(r.outcome, Outcome::kDone) << r.cause.message();
  EXPECT_EQ(recorder_->calls[recorder_->calls.size() - 2],
            "wrt " + std::string(kSetUpCommand) + ";BITM DIR:VERT;BITM FORM:SCREEN");
  EXPECT_NE(bytes("a.tif"), bytes("b.tif"));
  EXPECT_EQ(files(), (std::vector<std::string>{"a.tif", "b.tif"}));
}

// On a shared bus the capture leaves the other instruments alone: no interface clear and no
// clear of DEV1's address, only the scope's own, under the lock of that address, which is let
// go once the hardcopy is in.
TEST_F(OneShotTest, LeavesTheOtherInstrumentsAloneAndHoldsItsAddress) {
  auto recorder = std::make_unique<::harkopix::testing::Recorder>("sim");
  recorder_ = recorder.get();
  recorder_->record_locks = true;
  gpib_ = std::make_unique<gpib::Gpib>(std::move(recorder));
  OneShotRequest request = to_file("a.tif");
  request.address = 5;
  ASSERT_EQ(capture_once(*gpib_, request).outcome, Outcome::kDone);
  const std::vector<std::string> set_up = {
      "pad 5",          "lock",
      "pad 5",          "clr",
      "wrt id?",        "wrt " + std::string(kSetUpCommand) + ";BITM DIR:HOR;BITM FORM:HIRES",
      "wrt COPY START", "unlock"};
  EXPECT_EQ(recorder_->calls, set_up);
}

// The automatic name never replaces a file: the same second again gets -2, then -3, and the
// files before keep their bytes. A model that is no good as a file name is made safe.
TEST_F(OneShotTest, AutomaticNamesNeverReplaceAFile) {
  OneShotRequest request;
  request.directory = dir_;
  std::ofstream(dir_ / "11801B-20261222-143005-2.tif") << "someone else's";
  const char* expected[] = {"11801B-20261222-143005.tif", "11801B-20261222-143005-3.tif",
                            "11801B-20261222-143005-4.tif"};
  for (const char* name : expected) {
    OneShotResult r = capture("sim", request);
    ASSERT_EQ(r.outcome, Outcome::kDone) << r.cause.message();
    EXPECT_EQ(r.stored, dir_ / name);
  }
  EXPECT_EQ(bytes("11801B-20261222-143005-2.tif"), "someone else's");
  EXPECT_EQ(bytes("11801B-20261222-143005.tif"), bytes("11801B-20261222-143005-4.tif"));
  EXPECT_EQ(files().size(), 4u);

  // Nor does the PNG beside a hardcopy under a name of its own.
  std::ofstream(dir_ / "11801B-20261222-143005-5.png") << "an earlier PNG";
  request.exports.set(0);  // the PNG
  OneShotResult with_png = capture("sim", request);
  ASSERT_EQ(with_png.outcome, Outcome::kDone) << with_png.cause.message();
  EXPECT_EQ(with_png.stored, dir_ / "11801B-20261222-143005-5.tif");
  ASSERT_EQ(with_png.exports.size(), 1u);
  EXPECT_EQ(with_png.exports[0].status.code(), Status::Code::kIoError);
  EXPECT_EQ(bytes("11801B-20261222-143005-5.png"), "an earlier PNG");
  EXPECT_EQ(files().size(), 6u);
  request.exports.reset();

  OneShotResult r = capture("sim?id=ID%20TEK/..%2F1%201,V1", request);
  ASSERT_EQ(r.outcome, Outcome::kDone) << r.cause.message();
  EXPECT_EQ(r.model, "../1 1");
  EXPECT_EQ(r.stored, dir_ / "_._1_1-20261222-143005.tif");
}

// The bytes go to the descriptor only once the hardcopy is whole; the temporary file they
// waited in is gone either way.
TEST_F(OneShotTest, ToADescriptorOnlyWhenWhole) {
  ASSERT_EQ(capture("sim", to_file("ref.tif")).outcome, Outcome::kDone);
  const fs::path scratch = dir_ / "scratch";
  fs::create_directory(scratch);
  for (const char* uri : {"sim", "sim?fault=short"}) {
    SCOPED_TRACE(uri);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string got;
    std::thread reader([&] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    });
    OneShotRequest request;
    request.output = Output::kDescriptor;
    request.descriptor = fds[1];
    request.scratch_directory = scratch;
    const OneShotResult r = capture(uri, request);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(fs::is_empty(scratch));
    if (std::string(uri) == "sim") {
      EXPECT_EQ(r.outcome, Outcome::kDone) << r.cause.message();
      EXPECT_EQ(got, bytes("ref.tif"));
      EXPECT_TRUE(r.stored.empty());
    } else {
      EXPECT_EQ(r.outcome, Outcome::kFailed);
      EXPECT_EQ(got, "");
      EXPECT_NE(r.cause.message().find("; nothing was written to standard output; try again"),
                std::string::npos)
          << r.cause.message();
    }
  }
}

// A reader that takes nothing more does not hold the copy to the descriptor past a request to
// end (a blocking write() is restarted after the handler and would wait for ever), and the
// cause does not claim that nothing went out.
TEST_F(OneShotTest, TerminationEndsTheCopyToADescriptorThatTakesNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path scratch = dir_ / "scratch";
  fs::create_directory(scratch);
  EXPECT_EXIT(
      {
        ::alarm(20);  // the copy that never ends ends the child by SIGALRM
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) std::_Exit(2);
        std::atomic<std::int64_t> asked_ns{0};
        std::thread asker([&] {
          std::this_thread::sleep_for(std::chrono::seconds(1));  // the copy has filled the pipe
          asked_ns = std::chrono::steady_clock::now().time_since_epoch().count();
          request_termination(SIGTERM);
        });
        OneShotRequest request;
        request.output = Output::kDescriptor;
        request.descriptor = fds[1];
        request.scratch_directory = scratch;
        const OneShotResult r = capture("sim?size=4000000", request);
        const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
        asker.join();
        const bool blocking = (::fcntl(fds[1], F_GETFL) & O_NONBLOCK) == 0;
        std::_Exit(r.outcome == Outcome::kStopped && blocking && fs::is_empty(scratch) &&
                           r.cause.message() ==
                               "writing the hardcopy to standard output: the program was told "
                               "to end; what went to standard output is not the whole hardcopy" &&
                           ended - asked_ns <
                               std::chrono::nanoseconds(std::chrono::seconds(2)).count()
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each failure in words, with what to do; nothing stored, the earlier file as it was, no
// temporary file; the scope cleared after a transfer that went wrong, and only then.
TEST_F(OneShotTest, EachFailureSaysWhatAndLeavesTheFiles) {
  const std::string earlier = "an earlier x.tif, " + (dir_ / "x.tif").string();
  const struct {
    const char* uri;
    Outcome outcome;
    std::string message;  // its start, or the whole when it ends in '$'
    int clears_after_copy_start;
  } cases[] = {
      {"sim?fault=short", Outcome::kFailed, "receiving the hardcopy: cut short at ", 1},
      {"sim?fault=endless", Outcome::kFailed,
       "receiving the hardcopy: the hardcopy went on past the ", 1},
      {"sim?fault=silent", Outcome::kFailed, "reading from the instrument at address 5: ", 1},
      {"sim?fault=timeout", Outcome::kFailed, "reading from the instrument at address 5: ", 1},
      {"sim?pad=9", Outcome::kNotReached,
       "identifying the scope at address 5: no instrument answered (clearing the instrument at "
       "address 5: no device listens at that address); check the address, the cable and that "
       "the scope is on$",
       0},
      {"sim?fault=noreply", Outcome::kNotReached,
       "identifying the scope at address 5: no instrument answered (", 0},
      {"sim?fault=notek", Outcome::kNotReached,
       "identifying the scope at address 5: the reply names no TEK model: \"ID SIM/11801B,V1.1\"; "
       "HARKOPIX works with Tektronix 11K/CSA scopes; check the address$",
       0},
      {"sim?id=", Outcome::kNotReached,
       "identifying the scope at address 5: the instrument sent no reply to id?; check that it "
       "is an 11K/CSA scope and that it is on$",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    std::ofstream(dir_ / "x.tif") << "earlier";
    const OneShotResult r = capture(c.uri, to_file("x.tif"));
    EXPECT_EQ(r.outcome, c.outcome);
    const std::string m = r.cause.message();
    if (c.message.back() == '$') {
      EXPECT_EQ(m, c.message.substr(0, c.message.size() - 1));
    } else {
      EXPECT_EQ(m.substr(0, c.message.size()), c.message) << m;
    }
    if (c.outcome == Outcome::kFailed) {
      EXPECT_TRUE(m.ends_with("; nothing was stored, an earlier " + (dir_ / "x.tif").string() +
                              " is unchanged; try again"))
          << m;
    }
    EXPECT_EQ(r.cause.message().find('\n'), std::string::npos);
    EXPECT_TRUE(r.stored.empty());
    EXPECT_EQ(bytes("x.tif"), "earlier");
    EXPECT_EQ(files(), std::vector<std::string>{"x.tif"});
    const auto& calls = recorder_->calls;
    const auto copy = std::find(calls.begin(), calls.end(), "wrt COPY START");
    EXPECT_EQ(copy != calls.end(), c.outcome == Outcome::kFailed);
    EXPECT_EQ(std::count(copy, calls.end(), "clr"), c.clears_after_copy_start);
  }

  // Before the scope is asked for a hardcopy: a directory is no file, and a directory that is
  // not there takes none.
  fs::create_directory(dir_ / "sub");
  OneShotResult r = capture("sim", to_file("sub"));
  EXPECT_EQ(r.outcome, Outcome::kFailed);
  EXPECT_EQ(r.cause.message(), "storing the hardcopy in " + (dir_ / "sub").string() +
                                   ": that is a directory, not a file; nothing was stored; check "
                                   "the directory, or give another file");
  r = capture("sim", to_file("missing/x.tif"));
  EXPECT_EQ(r.outcome, Outcome::kFailed);
  EXPECT_EQ(r.cause.message(), "creating a file in " + (dir_ / "missing").string() +
                                   ": No such file or directory; nothing was stored; check the "
                                   "directory, or give another file");
  EXPECT_EQ(std::count(recorder_->calls.begin(), recorder_->calls.end(), "wrt COPY START"), 0);
}

// Over an interface that reaches one instrument the failure names no address, which would
// name nothing there.
TEST_F(OneShotTest, OneInstrumentIsNamedWithoutAnAddress) {
  class OneInstrument : public ::harkopix::testing::Recorder {
   public:
    using Recorder::Recorder;
    gpib::Reach reach() const override { return gpib::Reach::kOneInstrument; }
  };
  const struct {
    const char* uri;
    const char* message;
  } cases[] = {
      {"sim?pad=1&fault=notek",
       "identifying the scope: the reply names no TEK model: \"ID SIM/11801B,V1.1\"; HARKOPIX "
       "works with Tektronix 11K/CSA scopes; check the interface"},
      {"sim?pad=1&id=",
       "identifying the scope: the instrument sent no reply to id?; check that it is an 11K/CSA "
       "scope and that it is on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    gpib::Gpib gpib(std::make_unique<OneInstrument>(c.uri));
    OneShotRequest request = to_file("x.tif");
    request.address = gpib::kOneInstrumentAddress;
    const OneShotResult r = capture_once(gpib, request, {});
    EXPECT_EQ(r.outcome, Outcome::kNotReached);
    EXPECT_EQ(r.cause.message(), c.message);
  }
  EXPECT_EQ(files(), std::vector<std::string>{});
}

// A break in the middle of the transfer (SIGINT) ends it at once: nothing stored, no clear of
// the scope or any other call after it, and the progress seen up to there.
TEST_F(OneShotTest, BreakInTheTransferStopsIt) {
  std::ofstream(dir_ / "x.tif") << "earlier";
  std::vector<std::string> progress;
  std::size_t calls_at_break = 0;
  const auto started = std::chrono::steady_clock::now();
  const OneShotResult r =
      capture("sim?rate=2000000&size=4000000", to_file("x.tif"), [&](const std::string& text) {
        progress.push_back(text);
        if (progress.size() == 2) {
          request_break();
          calls_at_break = recorder_->calls.size();
        }
      });
  const bool broke = take_break();
  EXPECT_TRUE(broke);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(r.outcome, Outcome::kStopped);
  EXPECT_EQ(r.cause.message(),
            "receiving the hardcopy: stopped by Ctrl-C; nothing was stored, "
            "an earlier " +
                (dir_ / "x.tif").string() + " is unchanged");
  EXPECT_EQ(recorder_->calls.size(), calls_at_break);
  EXPECT_EQ(bytes("x.tif"), "earlier");
  EXPECT_EQ(files(), std::vector<std::string>{"x.tif"});
  ASSERT_GE(progress.size(), 3u) << progress[0];  // two updates and the last word
  EXPECT_TRUE(progress[0].starts_with("Receiving x.tif: ")) << progress[0];
  EXPECT_NE(progress[1].find(" of 3.8 MiB ("), std::string::npos) << progress[0] << progress[1];
}

mode_t kind_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// What stands at the name given decides: a FIFO or a device is written into (and stays what it
// is, nothing stored), a link leads to the file it names (and stays a link), and any other kind
// of file is refused before the scope is asked for a hardcopy.
TEST_F(OneShotTest, TheKindOfFileAtTheNameDecides) {
  ASSERT_EQ(capture("sim", to_file("ref.tif")).outcome, Outcome::kDone);
  const std::string ref = bytes("ref.tif");
  fs::remove(dir_ / "ref.tif");
  const fs::path scratch = dir_ / "scratch";
  fs::create_directory(scratch);
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const bool root = ::mknod((dir_ / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (dir_ / "sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  std::ofstream(dir_ / "file.tif") << "earlier";
  fs::create_symlink("file.tif", dir_ / "to-file");
  fs::create_symlink("sub/new.tif", dir_ / "dangling");
  fs::create_symlink("sub", dir_ / "to-dir");
  fs::create_symlink("fifo", dir_ / "to-fifo");

  const struct {
    const char* name;
    const char* stored_in;  // the file that holds the hardcopy now; "" for none
    const char* refused;    // the cause's kind when refused before COPY START
  } cases[] = {
      {"fifo", "", nullptr},
      {"to-fifo", "", nullptr},
      {"null", "", nullptr},
      {"to-file", "file.tif", nullptr},
      {"dangling", "sub/new.tif", nullptr},
      {"sock", "", "a socket"},
      {"sub", "", "a directory"},
      {"to-dir", "", "a symbolic link to a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    if (name == "null" && !root) continue;  // only root makes a device node
    const bool stream = name == "fifo" || name == "to-fifo" || name == "null";
    std::string got;
    std::thread reader;
    if (stream && name != "null") {
      reader = std::thread([&] {
        const int fd = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
        ::close(fd);
      });
    }
    OneShotRequest request = to_file(name);
    request.scratch_directory = scratch;
    request.exports.set(0);  // the PNG  // none beside what is no file
    const OneShotResult r = capture("sim", request);
    if (reader.joinable()) reader.join();
    const auto& calls = recorder_->calls;
    const bool asked = std::find(calls.begin(), calls.end(), "wrt COPY START") != calls.end();
    if (c.refused) {
      EXPECT_EQ(r.outcome, Outcome::kFailed);
      EXPECT_EQ(r.cause.message(), "storing the hardcopy in " + (dir_ / name).string() +
                                       ": that is " + c.refused +
                                       ", not a file; nothing was stored; check the directory, "
                                       "or give another file");
      EXPECT_FALSE(asked);
      continue;
    }
    ASSERT_EQ(r.outcome, Outcome::kDone) << r.cause.message();
    EXPECT_TRUE(asked);
    EXPECT_EQ(r.bytes, ref.size());
    if (stream) {
      EXPECT_TRUE(r.stored.empty());
      EXPECT_EQ(r.written_into, dir_ / name);
      EXPECT_TRUE(r.exports.empty());
      EXPECT_EQ(got, name == "null" ? "" : ref);
    } else {
      EXPECT_EQ(r.stored, dir_ / name);  // the name as given
      EXPECT_TRUE(r.written_into.empty());
      EXPECT_EQ(bytes(c.stored_in), ref);
      ASSERT_EQ(r.exports.size(), 1u);
      EXPECT_TRUE(r.exports[0].status.is_ok()) << r.exports[0].status.message();
      EXPECT_EQ(r.exports[0].path, dir_ / (name + ".png"));
    }
  }
  EXPECT_TRUE(fs::is_empty(scratch));
  EXPECT_EQ(kind_at(dir_ / "fifo"), S_IFIFO);
  EXPECT_EQ(kind_at(dir_ / "sock"), S_IFSOCK);
  if (root) {
    EXPECT_EQ(kind_at(dir_ / "null"), S_IFCHR);
  }
  for (const char* link : {"to-file", "dangling", "to-dir", "to-fifo"})
    EXPECT_EQ(kind_at(dir_ / link), S_IFLNK) << link;
}

}  // namespace
}  // namespace harkopix::workflow
