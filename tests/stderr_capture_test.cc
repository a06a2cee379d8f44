// StderrCapture on a descriptor of its own (a file standing for the real standard error): lines
// that arrive in pieces across reads, marks that split what came before and after them, an
// unended last line, a writer that fills the pipe many times over (it must never wait for
// long), and what the descriptor holds once the capture is finished.
#include "console/stderr_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/write_all.h"
#include "test_support.h"

namespace harkopix {
namespace {

using ::harkopix::testing::file_bytes;
using ::harkopix::testing::TempDir;
using Lines = std::vector<std::string>;

class StderrCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "stderr";
    target_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(target_, 0);
  }
  void TearDown() override {
    capture_.reset();
    ::close(target_);
  }

  void start(std::size_t max_lines = StderrCapture::kMaxLines,
             std::size_t max_line_bytes = StderrCapture::kMaxLineBytes) {
    const Status s = StderrCapture::start(target_, &capture_, max_lines, max_line_bytes);
    ASSERT_TRUE(s.is_ok()) << s.message();
  }
  void say(std::string_view bytes) const {
    ASSERT_TRUE(write_all(target_, bytes, "writing the test's lines").is_ok());
  }
  std::string written() const { return file_bytes(file_); }

  TempDir dir_{"stderr-capture"};
  std::filesystem::path file_;
  int target_ = -1;
  std::unique_ptr<StderrCapture> capture_;
};

TEST_F(StderrCaptureTest, LinesInPiecesAreWholeAndMarksTellBeforeFromAfter) {
  start();
  say("libgpib: ibBoard");
  // The mark reads the first piece; the line it began belongs before the mark.
  const DiagnosticLines::Mark first = capture_->mark();
  EXPECT_EQ(written(), "");  // nothing reaches the real descriptor meanwhile
  say("Open failed to open device file /dev/gpib0\r\nsecond ");
  EXPECT_EQ(capture_->since(0).lines,
            (Lines{"libgpib: ibBoardOpen failed to open device file /dev/gpib0", "second "}));
  say("half\nthird\n");
  const DiagnosticLines::Since after = capture_->since(first);
  EXPECT_EQ(after.lines, (Lines{"second half", "third"}));
  EXPECT_EQ(after.not_kept, 0u);
  const DiagnosticLines::Mark last = capture_->mark();
  EXPECT_EQ(capture_->since(last).lines, Lines{});

  capture_->finish();
  EXPECT_EQ(written(),
            "libgpib: ibBoardOpen failed to open device file /dev/gpib0\nsecond half\nthird\n");
  // The descriptor is what it was again, and the lines can still be asked for.
  say("after\n");
  EXPECT_EQ(written().substr(written().size() - 6), "after\n");
  EXPECT_EQ(capture_->since(last).lines, Lines{});
  EXPECT_EQ(capture_->since(first).lines.size(), 2u);
}

TEST_F(StderrCaptureTest, AnUnendedLastLineIsShownAndEndedAtTheFinish) {
  start();
  say("done\n");
  const DiagnosticLines::Mark m = capture_->mark();
  say("libgpib: no line end");
  EXPECT_EQ(capture_->since(m).lines, Lines{"libgpib: no line end"});
  capture_.reset();  // the destructor finishes
  EXPECT_EQ(written(), "done\nlibgpib: no line end\n");
}

TEST_F(StderrCaptureTest, OnlyTheLastLinesAreKeptEachCutAtItsBound) {
  start(/*max_lines=*/3, /*max_line_bytes=*/8);
  say("one\n0123456789");
  EXPECT_EQ(capture_->since(0).lines,
            (Lines{"one", "01234567" + std::string(DiagnosticLines::kCut)}));
  say("abcdef\ntwo\nthree\nfour");  // the rest of the long line is dropped up to its end
  const DiagnosticLines::Since all = capture_->since(0);
  EXPECT_EQ(all.lines, (Lines{"two", "three", "four"}));
  EXPECT_EQ(all.not_kept, 2u);
  const DiagnosticLines::Since from_third = capture_->since(3);
  EXPECT_EQ(from_third.lines, (Lines{"three", "four"}));
  EXPECT_EQ(from_third.not_kept, 0u);
  EXPECT_EQ(capture_->since(1).not_kept, 1u);
  capture_->finish();
  EXPECT_EQ(written(),
            "harkopix: 2 earlier lines written to standard error were not kept (only the last 3 "
            "are)\ntwo\nthree\nfour\n");
}

TEST_F(StderrCaptureTest, AWriterFillingThePipeManyTimesOverNeverWaitsLong) {
  start();
  // About 1.3 MiB in one write: twenty times what a pipe holds, with one line of 5000 bytes.
  std::string flood;
  constexpr int kCount = 10000;
  for (int i = 0; i < kCount; ++i) {
    std::string line = "libgpib: line " + std::to_string(i) + " ";
    line.resize(i == kCount - 10 ? 5000 : 120, 'x');
    flood += line + "\n";
  }
  auto writer = std::async(std::launch::async, [&] {
    return write_all(target_, flood, "flooding the capture").is_ok();
  });
  // Were the pipe not drained, the writer would wait for ever.
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(writer.get());

  const DiagnosticLines::Since all = capture_->since(0);
  ASSERT_EQ(all.lines.size(), StderrCapture::kMaxLines);
  EXPECT_EQ(all.not_kept, kCount - StderrCapture::kMaxLines);
  for (std::size_t i = 0; i < all.lines.size(); ++i) {
    const std::string begins =
        "libgpib: line " + std::to_string(kCount - StderrCapture::kMaxLines + i) + " ";
    EXPECT_EQ(all.lines[i].substr(0, begins.size()), begins) << i;
  }
  const std::string& long_line = all.lines[StderrCapture::kMaxLines - 10];
  EXPECT_EQ(long_line.size(), StderrCapture::kMaxLineBytes + DiagnosticLines::kCut.size());
  EXPECT_TRUE(long_line.ends_with(DiagnosticLines::kCut));

  capture_->finish();
  const std::string out = written();
  EXPECT_TRUE(
      out.starts_with("harkopix: 9936 earlier lines written to standard error were not "
                      "kept (only the last 64 are)\nlibgpib: line 9936 "))
      << out.substr(0, 200);
  EXPECT_TRUE(out.ends_with(std::string(flood.end() - 121, flood.end())));
}

TEST(StderrCaptureStartTest, ADescriptorThatIsNotOpenIsLeftAlone) {
  std::unique_ptr<StderrCapture> capture;
  const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(closed, 0);
  ::close(closed);
  const Status s = StderrCapture::start(closed, &capture);
  EXPECT_FALSE(s.is_ok());
  EXPECT_EQ(s.message(), "capturing standard error: Bad file descriptor");
  EXPECT_EQ(capture, nullptr);
  EXPECT_LT(::fcntl(closed, F_GETFD), 0);  // still not open
}

}  // namespace
}  // namespace harkopix
