// The transfer that every way to capture shares, over the in-process simulated scope, told to a
// report that records what it hears: the order of what is told on each path (stored, failed
// with the count of the bytes that had come or with the check's own words, stopped, kept or
// not), what is left in the file system, and when the scope is cleared after it.
#include "workflow/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/stop_request.h"
#include "recording_driver.h"
#include "test_support.h"
#include "workflow/scope_link.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;

// What the transfer told, one word a call; progress once however often it came.
class RecordingReport final : public TransferReport {
 public:
  void waiting(Clock::time_point) override { heard.push_back("waiting"); }
  void receiving() override { heard.push_back("receiving"); }
  void progress(std::uint64_t total, std::optional<std::uint64_t> whole) override {
    if (heard.empty() || heard.back() != "progress") heard.push_back("progress");
    last_total = total;
    if (whole) this->whole = *whole;
    if (break_at_progress && ++updates == break_at_progress) request_break();
  }
  void over(std::uint64_t bytes) override { heard.push_back("over " + std::to_string(bytes)); }
  void failed() override {
    heard.push_back("failed");
    if (take_the_break) took = take_break();
  }
  void clearing(bool on) override { heard.push_back(on ? "clearing" : "cleared"); }
  void exported(const ExportResult& made) override {
    heard.push_back("exported " + std::string(made.format->name) +
                    (made.status.is_ok() ? "" : " failed"));
  }

  std::vector<std::string> heard;
  std::uint64_t last_total = 0;
  std::uint64_t whole = 0;
  int break_at_progress = 0;  // a break (SIGINT) at this update of the progress; 0: none
  int updates = 0;
  bool take_the_break = false;  // as the menu does, before the clear
  bool took = false;
};

class TransferTest : public ::testing::Test {
 protected:
  // The transfer from the scope at address 5 of `uri`, linked and identified as a capture is.
  TransferResult transfer(const std::string& uri, TransferRequest request) {
    auto recorder = std::make_unique<::harkopix::testing::Recorder>(uri);
    recorder_ = recorder.get();
    gpib_ = std::make_unique<gpib::Gpib>(std::move(recorder));
    const LinkOpening link = open_bus(*gpib_);
    EXPECT_EQ(link.failure, LinkOpening::Failure::kNone) << link.cause.message();
    EXPECT_TRUE(identify_at(*gpib_, link.device, 5).model.has_value());
    request.device = link.device;
    recorder_->calls.clear();
    return transfer_hardcopy(*gpib_, request, report_);
  }

  TransferRequest to_file(const std::string& name) const {
    TransferRequest r;
    r.file = dir_ / name;
    return r;
  }

  long clears() const {
    return std::count(recorder_->calls.begin(), recorder_->calls.end(), "clr");
  }

  ::harkopix::testing::TempDir temp_{"transfer"};
  const fs::path dir_ = temp_.path();
  std::unique_ptr<gpib::Gpib> gpib_;
  ::harkopix::testing::Recorder* recorder_ = nullptr;
  RecordingReport report_;
};

TEST_F(TransferTest, AWholeHardcopyIsStoredAndItsExportsMadeBesideIt) {
  TransferRequest request = to_file("a.tif");
  request.exports.set();
  request.facts.source = "ID TEK/11801B";
  const TransferResult r = transfer("sim", request);
  ASSERT_TRUE(r.ok()) << r.cause.message();
  EXPECT_EQ(r.stored, dir_ / "a.tif");
  EXPECT_GT(r.bytes, 0u);
  EXPECT_EQ(report_.last_total, r.bytes);
  EXPECT_EQ(report_.whole, r.bytes);
  EXPECT_EQ(r.had_come(), "");
  EXPECT_EQ(report_.heard,
            (std::vector<std::string>{"waiting", "receiving", "progress",
                                      "over " + std::to_string(r.bytes), "exported PNG"}));
  ASSERT_EQ(r.exports.size(), kExportCount);
  EXPECT_TRUE(r.exports[0].status.is_ok()) << r.exports[0].status.message();
  EXPECT_EQ(r.exports[0].path, dir_ / "a.png");
  EXPECT_TRUE(fs::exists(dir_ / "a.png"));
  EXPECT_EQ(recorder_->calls, std::vector<std::string>{"wrt COPY START"});
}

// A failure after "COPY START" tells the bytes that had come unless the check's words already
// do, and clears the scope, which may still be talking.
TEST_F(TransferTest, AFailedTransferTellsWhatCameAndClearsTheScope) {
  const struct {
    const char* uri;
    bool counted;  // " (N bytes had come)" added
  } cases[] = {
      {"sim?fault=timeout", true},
      {"sim?fault=short", false},    // "cut short at N bytes": the check's own count
      {"sim?fault=endless", false},  // "went on past the end": the check's own words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    report_ = RecordingReport{};
    std::ofstream(dir_ / "x.tif") << "earlier";
    TransferRequest request = to_file("x.tif");
    request.exports.set();
    const TransferResult r = transfer(c.uri, request);
    EXPECT_EQ(r.stage, TransferResult::Stage::kReceived);
    EXPECT_FALSE(r.cause.is_ok());
    ASSERT_GT(r.bytes, 0u);
    EXPECT_EQ(r.had_come(),
              c.counted ? " (" + std::to_string(r.bytes) + " bytes had come)" : std::string());
    EXPECT_EQ(report_.heard, (std::vector<std::string>{"waiting", "receiving", "progress",
                                                       "over " + std::to_string(r.bytes), "failed",
                                                       "clearing", "cleared"}));
    EXPECT_EQ(clears(), 1);
    EXPECT_TRUE(r.stored.empty());
    EXPECT_TRUE(r.exports.empty());
    EXPECT_EQ(::harkopix::testing::file_bytes(dir_ / "x.tif"), "earlier");
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
  }
}

// A break in the transfer ends it. Where the caller's waits are breakable too (the one-shot)
// it stands, and nothing more is asked of the scope; where the report takes it (the menu), the
// scope is cleared all the same.
TEST_F(TransferTest, ABreakEndsTheTransferAndTheReportDecidesOnTheClear) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken by the report" : "standing");
    report_ = RecordingReport{};
    report_.break_at_progress = 2;
    report_.take_the_break = taken;
    TransferResult r;
    {
      const BreakableScope outer;  // as the one-shot's run
      r = transfer("sim?rate=2000000&size=4000000", to_file("x.tif"));
    }
    const bool pending = take_break();
    EXPECT_EQ(pending, !taken);
    EXPECT_EQ(report_.took, taken);
    EXPECT_EQ(r.stage, TransferResult::Stage::kReceived);
    EXPECT_EQ(r.cause.code(), Status::Code::kAborted) << r.cause.message();
    EXPECT_EQ(clears(), taken ? 1 : 0);
    const std::vector<std::string> told(report_.heard.end() - 2, report_.heard.end());
    EXPECT_EQ(told, taken
                        ? (std::vector<std::string>{"clearing", "cleared"})
                        : (std::vector<std::string>{"over " + std::to_string(r.bytes), "failed"}));
    EXPECT_FALSE(fs::exists(dir_ / "x.tif"));
  }
}

// A hardcopy received into the caller's file is stored by the caller's keep; a keep that fails
// leaves nothing stored and no export made.
TEST_F(TransferTest, TheCallersKeepStoresTheHardcopy) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    report_ = RecordingReport{};
    AtomicFile out;
    ASSERT_TRUE(out.create(dir_ / (kept ? "k.tif" : "n.tif")).is_ok());
    TransferRequest request;
    request.out = &out;
    request.exports.set();
    request.beside = BesideName::kNew;
    request.keep = [&](AtomicFile& file, fs::path* stored) {
      if (!kept) return Status::io_error("storing the hardcopy", "no room");
      *stored = dir_ / "k.tif";
      return file.commit();
    };
    const TransferResult r = transfer("sim", request);
    if (kept) {
      ASSERT_TRUE(r.ok()) << r.cause.message();
      EXPECT_EQ(r.stored, dir_ / "k.tif");
      ASSERT_EQ(r.exports.size(), kExportCount);
      EXPECT_TRUE(fs::exists(dir_ / "k.png"));
    } else {
      EXPECT_EQ(r.stage, TransferResult::Stage::kKept);
      EXPECT_EQ(r.cause.message(), "storing the hardcopy: no room");
      EXPECT_TRUE(r.stored.empty());
      EXPECT_TRUE(r.exports.empty());
      EXPECT_EQ(report_.heard.back(), "over " + std::to_string(r.bytes));
      out.discard();
      EXPECT_FALSE(fs::exists(dir_ / "n.tif"));
    }
  }
}

}  // namespace
}  // namespace harkopix::workflow
