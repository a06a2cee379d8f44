// Whole runs of the workflow over the in-process simulated scope, with the keyboard scripted
// line by line and the screen read from the model: where each stage leads and what it leaves.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "cli/configuration.h"
#include "gpib/bus_driver.h"
#include "gpib/driver_factory.h"
#include "recording_driver.h"
#include "test_support.h"
#include "workflow/capture_menu.h"
#include "workflow/run.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;

// Types one scripted line per line input; the input ends when the script does.
class ScriptedDevice : public ConsoleDevice {
 public:
  ScriptedDevice(std::deque<std::string> lines, std::vector<std::string>* screens,
                 std::string* transcript)
      : lines_(std::move(lines)), screens_(screens), transcript_(transcript) {}
  void text(std::string_view t) override { transcript_->append(t); }
  void line_end() override { transcript_->push_back('\n'); }
  void cleared() override {}
  void show(const Screen& screen) override { last_ = &screen; }
  Key read_key() override {
    if (pending_.empty()) {
      if (lines_.empty()) return Key{Key::Kind::kEndOfInput};
      if (last_) screens_->push_back(dump(*last_));
      for (char c : lines_.front())
        pending_.push_back(Key{Key::Kind::kChar, static_cast<std::uint8_t>(c)});
      pending_.push_back(Key{Key::Kind::kEnter});
      lines_.pop_front();
    }
    Key k = pending_.front();
    pending_.pop_front();
    return k;
  }
  bool interactive() const override { return true; }
  void beep() override {}
  void discard_typeahead() override {}

  static std::string dump(const Screen& s) {
    std::string out;
    for (int r = 1; r <= Screen::kRows; ++r) {
      std::string row(s.row_text(r));
      row.erase(row.find_last_not_of(' ') + 1);
      out += row + "\n";
    }
    return out;
  }

 private:
  std::deque<std::string> lines_;
  std::deque<Key> pending_;
  std::vector<std::string>* screens_;
  std::string* transcript_;
  const Screen* last_ = nullptr;
};

class WorkflowRunTest : public ::testing::Test {
 protected:
  void SetUp() override { env_["HARKOPIX_DRIVE_C"] = dir_.string(); }

  // Runs the program over `uri` with the scripted lines; returns the final screen.
  std::string run_with(const std::string& uri, std::deque<std::string> lines) {
    env_["HARKOPIX_GPIB"] = uri;
    const EnvLookup env = ::harkopix::testing::env_from(env_);
    Console console(std::make_unique<ScriptedDevice>(std::move(lines), &screens_, &transcript_));
    gpib::Gpib gpib(cli::driver_at_first_find(env));
    run(console, gpib, env);
    return ScriptedDevice::dump(console.screen());
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ::harkopix::testing::TempDir temp_{"run"};
  const fs::path dir_ = temp_.path();
  std::map<std::string, std::string> env_;
  std::vector<std::string> screens_;  // the screen before each typed line
  std::string transcript_;            // every text written, as a stream
};

TEST_F(WorkflowRunTest, CaptureThenExit) {
  const std::string last = run_with("sim", {"5", "1", "2", "", "scope1", "", "EXIT"});
  EXPECT_EQ(files(), std::vector<std::string>{"SCOPE1.TIF"});
  EXPECT_EQ(last.substr(0, 43), "\nProgram ended.  Type: HARKOPIX to restart\n");
  // The menu before EXIT: the new last file and the outcome on row 25.
  const std::string& menu = screens_.back();
  EXPECT_NE(menu.find("Color or B&W: Color"), std::string::npos) << menu;
  EXPECT_NE(menu.find("Last file stored: SCOPE1.TIF"), std::string::npos) << menu;
  EXPECT_NE(menu.find("\nSaved C:\\SCOPE1.TIF: "), std::string::npos) << menu;
  // The capture screen before the menu came back said so.
  EXPECT_NE(screens_[screens_.size() - 2].find("\nPress Enter when ready to save image?\n"),
            std::string::npos)
      << screens_[screens_.size() - 2];
}

TEST_F(WorkflowRunTest, FailedCaptureKeepsLastFileAndEarlierFile) {
  std::ofstream(dir_ / "A.TIF") << "earlier";
  for (const char* fault : {"timeout", "short", "silent"}) {
    screens_.clear();
    // On a terminal the failure stays on screen until Enter.
    run_with(std::string("sim?fault=") + fault, {"5", "1", "1", "", "a", "", "", "again"});
    const std::string& failed = screens_[screens_.size() - 2];
    EXPECT_NE(failed.find("\nCapture failed: "), std::string::npos) << fault << failed;
    EXPECT_NE(failed.find("\nNothing was saved; an earlier A.TIF is unchanged.\n"
                          "Press Enter to Continue"),
              std::string::npos)
        << fault << failed;
    const std::string& menu = screens_.back();
    EXPECT_NE(menu.find("Last file stored: None"), std::string::npos) << fault << menu;
    EXPECT_NE(menu.find("\nNot saved: A.TIF: "), std::string::npos) << fault << menu;
    std::ifstream in(dir_ / "A.TIF");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "earlier") << fault;
    EXPECT_EQ(files(), std::vector<std::string>{"A.TIF"}) << fault;
  }
}

// A hardcopy cut short says how far it came in its own words; any other failure after some
// bytes adds the count.
TEST_F(WorkflowRunTest, FailedCaptureGivesTheByteCountOnce) {
  transcript_.clear();
  run_with("sim?fault=short", {"5", "1", "1", "", "a", "", "", "again"});
  EXPECT_NE(transcript_.find("cut short at "), std::string::npos) << transcript_;
  EXPECT_EQ(transcript_.find("bytes had come"), std::string::npos) << transcript_;

  transcript_.clear();
  run_with("sim?fault=timeout", {"5", "1", "1", "", "a", "", "", "again"});
  EXPECT_NE(transcript_.find(" bytes had come)"), std::string::npos) << transcript_;
}

TEST_F(WorkflowRunTest, IdentificationFailuresGoBackToTheStart) {
  const struct {
    std::string uri;
    std::string words;
  } cases[] = {
      {"sim?fault=noreply", "No instrument answered at address 5"},
      {"sim?fault=notek", "names no TEK model: \"ID SIM/11801B,V1.1\""},
      {"sim?id=ID%20TEK/11801B", "holds \"TEK\" but no comma after it to end the model: "},
  };
  for (const auto& c : cases) {
    screens_.clear();
    run_with(c.uri, {"5", "", "7"});
    ASSERT_GE(screens_.size(), 3u);
    EXPECT_NE(screens_[1].find(c.words), std::string::npos) << c.uri << screens_[1];
    // After Enter the introduction is drawn again and the address asked for again.
    EXPECT_NE(screens_[2].find("Program Introduction"), std::string::npos) << c.uri;
    EXPECT_EQ(screens_[2].find(c.words), std::string::npos) << c.uri;
  }
}

TEST_F(WorkflowRunTest, RestartResetsThePath) {
  run_with("sim", {"5", "1", "1", "c:\\sub", "restart", "5", "1", "1", "", "again"});
  EXPECT_NE(screens_.back().find("Storage Path: C:\\\n"), std::string::npos) << screens_.back();
}

TEST_F(WorkflowRunTest, LinkFailureWaitsThenFinishes) {
  const std::string last = run_with("ni488:/no/such/lib.so", {""});
  ASSERT_EQ(screens_.size(), 1u);
  EXPECT_EQ(screens_[0].find("No GPIB driver found.  Make sure GPIB.COM is loaded at startup\n"
                             "Cause: "),
            0u)
      << screens_[0];
  EXPECT_NE(screens_[0].find("/no/such/lib.so"), std::string::npos);
  EXPECT_NE(screens_[0].find("Press Enter to Continue"), std::string::npos);
  EXPECT_EQ(last.substr(0, 43), "\nProgram ended.  Type: HARKOPIX to restart\n");
}

// A scope left talking by an interrupted run must hear a clear at its own address before id?.
TEST_F(WorkflowRunTest, IdentificationClearsTheScopeAtItsAddressFirst) {
  env_["HARKOPIX_GPIB"] = "sim";
  const EnvLookup env = ::harkopix::testing::env_from(env_);
  Console console(
      std::make_unique<ScriptedDevice>(std::deque<std::string>{"7"}, &screens_, &transcript_));
  auto recorder = std::make_unique<::harkopix::testing::Recorder>("sim");
  ::harkopix::testing::Recorder* driver = recorder.get();
  driver->record_locks = true;
  gpib::Gpib gpib(std::move(recorder));
  run(console, gpib, env);
  // The interactive opening clears the interface and DEV1; the address is locked before it is
  // cleared and asked, and let go when the pass ends.
  const std::vector<std::string> expected = {"sic",   "clr", "pad 7",  "lock",
                                             "pad 7", "clr", "wrt id?"};
  ASSERT_GE(driver->calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(driver->calls.begin(),
                                     driver->calls.begin() + static_cast<long>(expected.size())),
            expected);
  EXPECT_EQ(driver->calls.back(), "unlock");
}

// A read of the identification that fails shows its cause: over some interfaces it is what
// tells an absent instrument from a silent one.
TEST_F(WorkflowRunTest, IdentificationThatTimesOutShowsTheCause) {
  class SilentReads : public ::harkopix::testing::Recorder {
   public:
    using Recorder::Recorder;
    gpib::IbResult rd(int, std::span<std::uint8_t>) override {
      return gpib::result_from(Status::timeout("reading", "no answer from address 7 within 100 s"),
                               0, false);
    }
  };
  env_["HARKOPIX_GPIB"] = "sim";
  const EnvLookup env = ::harkopix::testing::env_from(env_);
  Console console(
      std::make_unique<ScriptedDevice>(std::deque<std::string>{"7", ""}, &screens_, &transcript_));
  gpib::Gpib gpib(std::make_unique<SilentReads>("sim"));
  run(console, gpib, env);
  ASSERT_GE(screens_.size(), 2u);
  EXPECT_NE(screens_[1].find("The instrument at address 7 sent no reply to id?.\n"
                             "Cause: reading: no answer from address 7 within 100 s\n"
                             "Check that it is an 11K/CSA scope and that it is on."),
            std::string::npos)
      << screens_[1];
}

// A hardcopy that goes on past its size is stopped 1 MiB later and not stored; a hardcopy cut
// short is not stored either; after either the scope is cleared before the next command.
TEST_F(WorkflowRunTest, RefusedHardcopiesAndTheClearThatFollows) {
  const struct {
    const char* uri;
    const char* words;
    int clears;
  } cases[] = {
      {"sim?fault=endless", "its header gives; reading stopped after ", 1},
      {"sim?fault=short", "cut short at ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    std::ofstream(dir_ / "A.TIF") << "earlier";
    env_["HARKOPIX_GPIB"] = c.uri;
    const EnvLookup env = ::harkopix::testing::env_from(env_);
    Console console(
        std::make_unique<ScriptedDevice>(std::deque<std::string>{"", ""}, &screens_, &transcript_));
    auto counter = std::make_unique<::harkopix::testing::Recorder>(c.uri);
    ::harkopix::testing::Recorder* driver = counter.get();
    gpib::Gpib gpib(std::move(counter));
    WorkflowState state;
    state.device = static_cast<std::int16_t>(gpib.ibfind("DEV1").ud);
    transcript_.clear();
    EXPECT_EQ(capture(console, gpib, env, state, "A.TIF", "A.TIF"), Next::kContinue);
    EXPECT_NE(transcript_.find(c.words), std::string::npos) << transcript_;
    EXPECT_EQ(driver->clears, c.clears);
    EXPECT_EQ(::harkopix::testing::file_bytes(dir_ / "A.TIF"), "earlier");
    EXPECT_EQ(files(), std::vector<std::string>{"A.TIF"});
  }
}

}  // namespace
}  // namespace harkopix::workflow
