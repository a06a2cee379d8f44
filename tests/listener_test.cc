// The listener over a driver that hands out a stream of our making, piece by piece as an
// adapter would: where a hardcopy begins and ends, what is skipped and counted, what is stored
// and what is not. The same runs over real peers are in tests/e2e/test_listen.py; these are
// the edges a peer makes hard to hit (a signature split between two reads, one by chance in
// the garbage, a mark that comes at once).
#include "workflow/listener.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "sim/hardcopy.h"
#include "test_support.h"

namespace harkopix::workflow {
namespace {

using Bytes = std::string;

// Builds the bytes of one simulated hardcopy in memory. The tests use them both as what the talker
// sends and as what a stored file must hold.
Bytes hardcopy(sim::BitmapForm form = sim::BitmapForm::kHires) {
  sim::HardcopySettings settings;
  settings.form = form;
  auto source = sim::make_hardcopy(settings, 0);
  Bytes bytes(source->size(), '\0');
  std::size_t got = 0;
  // A read may give fewer bytes than asked for, so the rest is requested from where the last one
  // ended. A read of 0 ends the loop early rather than letting it spin.
  while (got < bytes.size()) {
    const std::size_t n = source->read(
        std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + got, bytes.size() - got));
    if (n == 0) break;
    got += n;
  }
  return bytes;
}

// One piece the talker sends: bytes, then the adapter's mark of EOI after them (or not), or a
// silence of that long.
struct Piece {
  Bytes bytes;
  // Reported with the last byte of the piece only, however many reads the piece takes.
  bool end = false;
  // When above zero, the piece is a pause and its bytes are not sent; receive() looks at this
  // first.
  std::chrono::milliseconds silence{0};
};

// A board in listen-only mode whose talker sends the pieces, each as soon as asked for, no
// further than the caller expects the message to go (as the Prologix back end does).
class ScriptedDriver : public gpib::Driver {
 public:
  explicit ScriptedDriver(std::deque<Piece> pieces) : pieces_(std::move(pieces)) {}

  // The descriptor 0 is a placeholder: the calls below ignore the one they get and report plain
  // success, since only receive() matters to these tests.
  int find(std::string_view, gpib::IbResult& result) override {
    result = {};
    return 0;
  }
  gpib::IbResult sic(int) override { return {}; }
  gpib::IbResult tmo(int, int) override { return {}; }
  gpib::IbResult clr(int) override { return {}; }
  gpib::IbResult pad(int, int) override { return {}; }
  gpib::IbResult wrt(int, std::span<const std::uint8_t>) override { return {}; }
  gpib::IbResult rd(int, std::span<std::uint8_t>) override { return {}; }
  Status listen_only() override { return Status::ok(); }

  // Serves the front piece of the queue and removes it when used up. One call never joins two
  // pieces, which is what lets a test place a read boundary in the middle of a signature.
  gpib::IbResult receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                         std::optional<std::uint64_t> bytes_left) override {
    gpib::IbResult r;
    // After the script the line stays quiet for good: no bytes and no END. The sleep, 5 ms at
    // most, keeps a caller that polls from spinning.
    if (pieces_.empty()) {
      std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(5)));
      return r;
    }
    Piece& p = pieces_.front();
    if (p.silence.count() > 0) {
      // A pause longer than the caller's wait is spread over several calls: 400 ms asked for in
      // waits of 100 ms takes four, each returning no bytes.
      const auto slice = std::min(wait, p.silence);
      std::this_thread::sleep_for(slice);
      p.silence -= slice;
      if (p.silence.count() <= 0) pieces_.pop_front();
      return r;
    }
    std::size_t n = std::min(buffer.size(), p.bytes.size());
    // Stops at the expected end of the message even if the piece goes on; what is left stays at
    // the front for the next call.
    if (bytes_left) n = std::min<std::size_t>(n, *bytes_left);
    std::copy_n(p.bytes.begin(), n, buffer.begin());
    p.bytes.erase(0, n);
    r.ibcnt = static_cast<long>(n);
    if (p.bytes.empty()) {
      if (p.end) r.ibsta |= gpib::END;
      // p refers to the front element, so it must not be used after this.
      pieces_.pop_front();
    }
    return r;
  }

 private:
  std::deque<Piece> pieces_;
};

// What the listener told, in order.
class Recorder final : public ListenReport {
 public:
  // The calls with empty bodies leave no trace, so told holds only skips, stores and refusals and
  // can be compared as a whole.
  void awaiting() override {}
  void skipped(std::uint64_t bytes) override { told.push_back("skipped " + std::to_string(bytes)); }
  void waiting(Clock::time_point) override {}
  void progress(std::uint64_t, std::optional<std::uint64_t>) override {}
  void over(std::uint64_t) override {}
  void stored(const TransferResult& result) override {
    // Only the file name, as the temporary directory's path is not part of the expected text.
    told.push_back("stored " + result.stored.filename().string());
  }
  void not_stored(const Status& cause) override {
    told.push_back("not stored: " + cause.message());
  }

  std::vector<std::string> told;
};

// Each case plays a script to a listener that stops after count stored hardcopies, then compares
// the reports in order and the files byte for byte. A refused hardcopy does not use up the count:
// in the last case one is cut short, and the next still has to come.
TEST(ListenerTest, EachHardcopyFromItsSignatureToItsExtent) {
  const Bytes tiff = hardcopy();
  const Bytes half = tiff.substr(0, tiff.size() / 2);
  const Bytes garbage(50, 'x');
  // Both names carry the same second because the clock is fixed, so the second file needs the
  // suffix -2.
  const std::string a = "HARDCOPY-20261222-143005.tif", b = "HARDCOPY-20261222-143005-2.tif";
  using std::chrono::milliseconds;
  // Line ends are passed over without being counted: 50 bytes of garbage and CR LF give "skipped
  // 50", and the tail case takes the CR and LF bytes off its 1000. A signature by chance is
  // counted with the garbage around it, 8 + 50 = 58. A signature split after its first and second
  // byte leaves the count at 50, so those bytes were held back and not skipped.
  const struct Case {
    const char* name;
    std::deque<Piece> pieces;
    int count;
    std::vector<std::string> told;
    int stored;  // each one holds `tiff`
  } cases[] = {
      {"marked at its extent: stored at once", {{tiff, true}}, 1, {"stored " + a}, 1},
      {"unmarked, then the next signature", {{tiff}, {tiff}}, 2, {"stored " + a, "stored " + b}, 2},
      {"unmarked, then a quiet line",
       {{tiff}, {"", false, milliseconds(1500)}},
       1,
       {"stored " + a},
       1},
      {"garbage and line ends before and between",
       {{garbage + "\r\n"}, {tiff, true}, {"\r\r\n\r\n" + garbage.substr(0, 7)}, {tiff, true}},
       2,
       {"skipped 50", "stored " + a, "skipped 7", "stored " + b},
       2},
      {"a signature split between two reads",
       {{garbage + "I"}, {"I"}, {tiff.substr(2), true}},
       1,
       {"skipped 50", "stored " + a},
       1},
      {"a signature by chance in the garbage",
       {{Bytes("II*\0\x01\0\0\0", 8) + garbage}, {tiff, true}},
       1,
       {"skipped 58", "stored " + a},
       1},
      {"the tail of one the listener came in on, then a whole one",
       {{tiff.substr(tiff.size() - 1000), true}, {tiff, true}},
       1,
       {"skipped " + std::to_string(1000 - std::count(tiff.end() - 1000, tiff.end(), '\r') -
                                    std::count(tiff.end() - 1000, tiff.end(), '\n')),
        "stored " + a},
       1},
      {"cut by silence, then the next one",
       {{half}, {"", false, milliseconds(400)}, {tiff, true}},
       1,
       {"not stored: receiving a hardcopy: cut short at " + std::to_string(half.size()) +
            " of the " + std::to_string(tiff.size()) +
            " bytes its header gives: nothing came for 0.3 s; it was not stored",
        "stored " + a},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("listener");
    gpib::Gpib gpib(std::make_unique<ScriptedDriver>(c.pieces));
    ListenRequest request;
    request.count = c.count;
    request.directory = dir.path();
    // Shorter than the 400 ms pause in the cut case, so that hardcopy is given up before the next
    // one begins; its message shows the limit as 0.3 s.
    request.silence = milliseconds(300);
    request.clock = testing::fixed_clock;
    Recorder report;
    const ListenResult result = listen_for_hardcopies(gpib, request, report);
    EXPECT_EQ(result.outcome, Outcome::kDone) << result.cause.message();
    EXPECT_EQ(report.told, c.told);
    EXPECT_EQ(result.stored, c.stored);
    // As many entries as stored files means that a hardcopy given up leaves no partial or
    // temporary file.
    EXPECT_EQ(dir.entries(), static_cast<std::size_t>(c.stored));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(testing::file_bytes(entry.path()), tiff) << entry.path();
  }
}

TEST(ListenerTest, AnEndlessTalkerEndsTheListening) {
  testing::TempDir dir("listener");
  std::deque<Piece> pieces = {{hardcopy()}};
  // Adds 20 pieces of 64 KiB, 1310720 bytes in all, after a complete hardcopy without an end mark.
  // Zeros hold neither a signature nor a line end, so they can only be read as the same message
  // running on past its extent.
  for (int i = 0; i < 20; ++i) pieces.push_back({Bytes(std::size_t{64} * 1024, '\0')});
  gpib::Gpib gpib(std::make_unique<ScriptedDriver>(pieces));
  ListenRequest request;
  request.directory = dir.path();
  request.clock = testing::fixed_clock;
  Recorder report;
  const ListenResult result = listen_for_hardcopies(gpib, request, report);
  EXPECT_EQ(result.outcome, Outcome::kFailed);
  EXPECT_EQ(result.stored, 0);
  // The full extent did arrive, yet the hardcopy counts as lost: what follows it shows that the
  // header's size cannot be relied on.
  EXPECT_EQ(result.lost, 1);
  EXPECT_TRUE(dir.empty());
  ASSERT_EQ(report.told.size(), 1u);
  EXPECT_EQ(report.told[0], "not stored: receiving a hardcopy: it went on past the " +
                                std::to_string(hardcopy().size()) +
                                " bytes its header gives; it was not stored");
  EXPECT_TRUE(result.cause.detail().starts_with("the scope went on sending past the "))
      << result.cause.message();
}

TEST(ListenerTest, ADirectoryThatTakesNoFileEndsTheListening) {
  testing::TempDir dir("listener");
  gpib::Gpib gpib(std::make_unique<ScriptedDriver>(std::deque<Piece>{{hardcopy(), true}}));
  ListenRequest request;
  // Not created beforehand. The hardcopy itself is whole and marked, so the directory is the only
  // cause of failure.
  request.directory = dir.path() / "missing";
  Recorder report;
  const ListenResult result = listen_for_hardcopies(gpib, request, report);
  EXPECT_EQ(result.outcome, Outcome::kFailed);
  EXPECT_EQ(result.cause.context().rfind("listening for hardcopies", 0), 0u)
      << result.cause.message();
  // Also shows that the listener did not create the directory itself.
  EXPECT_TRUE(dir.empty());
}

}  // namespace
}  // namespace harkopix::workflow
