// The judgement of a hardcopy: stored only when the bytes hold a whole TIFF header and reach
// the size it describes; an empty message, one cut inside its header or strips, data that is
// not TIFF and a message that never ends all fail before the file takes its name, and the
// earlier file of that name stays byte for byte.
#include "workflow/image/hardcopy_check.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gpib/ni488_codes.h"
#include "sim/hardcopy.h"
#include "test_support.h"
#include "tiff_builder.h"

namespace harkopix::workflow {
namespace {

using namespace harkopix::testing;

Bytes sim_hardcopy(std::uint64_t pad_to = 0) {
  auto source = sim::make_hardcopy({}, pad_to);
  Bytes all(static_cast<std::size_t>(source->size()));
  std::size_t at = 0;
  while (at < all.size()) at += source->read(std::span(all).subspan(at));
  return all;
}

Bytes big_tiff() {
  TiffBuilder b(false, true);
  b.first_ifd(16);
  b.ifd(16, {{kStripOffsets, kLong8, {200}}, {kStripByteCounts, kLong8, {800}}}, 100);
  return b.bytes(1000);
}

// A 16-byte header whose first directory lies far away, as a stream that is not a hardcopy may
// begin: classic TIFF (42) with a 32-bit offset or BigTIFF (43) with a 64-bit one.
Bytes far_header(bool big_tiff, std::uint64_t first_ifd) {
  TiffBuilder b(false, big_tiff);
  b.first_ifd(first_ifd);
  return b.bytes(16);
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes first(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// The message fed in blocks of `block` bytes as ibrdf feeds the file, then its end.
struct Judged {
  Status stopped;  // the first failing on_block, or ok
  Status ended;    // at_end, when no block failed
  std::uint64_t fed = 0;
};

Judged judge(const Bytes& message, std::size_t block) {
  HardcopyCheck check;
  Judged j;
  for (std::size_t at = 0; at < message.size();) {
    at = std::min(message.size(), at + block);
    j.fed = at;
    j.stopped = check.on_block(MemorySource(std::span(message).first(at)));
    if (!j.stopped.is_ok()) return j;
  }
  j.ended = check.at_end(MemorySource(message));
  return j;
}

TEST(HardcopyCheckTest, OnlyAWholeTiffIsStored) {
  const Bytes hardcopy = sim_hardcopy();
  const std::string whole = std::to_string(hardcopy.size());
  const Bytes text{'I', 'D', ' ', 'T', 'E', 'K', '/', '1', '1', '8', '0', '1', 'B', '\n'};
  struct Case {
    const char* name;
    Bytes message;
    std::string failure;  // empty: stored
  } cases[] = {
      {"whole hardcopy", hardcopy, ""},
      {"BigTIFF", big_tiff(), ""},
      {"a few bytes past the end", concat(hardcopy, Bytes(100, '\n')), ""},
      {"empty", {}, "the instrument sent an empty hardcopy"},
      {"II", first(hardcopy, 2), "ended after 2 bytes, before its TIFF header was complete"},
      {"II*\\0", first(hardcopy, 4), "ended after 4 bytes, before its TIFF header was complete"},
      {"8 bytes", first(hardcopy, 8), "ended after 8 bytes, before its TIFF header was complete"},
      {"50 bytes", first(hardcopy, 50), "ended after 50 bytes, before its TIFF header"},
      {"150 bytes", first(hardcopy, 150), "ended after 150 bytes, before its TIFF header"},
      {"cut inside the strips", first(hardcopy, hardcopy.size() / 2),
       "cut short at " + std::to_string(hardcopy.size() / 2) + " of the " + whole +
           " bytes its header gives"},
      {"text", text, "the data is not a TIFF image (it does not start with"},
  };
  for (const Case& c : cases) {
    for (std::size_t block : {std::size_t{1000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
      const Judged j = judge(c.message, block);
      // Data that is not TIFF is refused as soon as that shows; the rest at the end.
      const Status& verdict = j.stopped.is_ok() ? j.ended : j.stopped;
      if (c.failure.empty()) {
        EXPECT_TRUE(verdict.is_ok()) << verdict.message();
        continue;
      }
      EXPECT_FALSE(verdict.is_ok());
      EXPECT_EQ(verdict.context(), "receiving the hardcopy");
      EXPECT_NE(verdict.detail().find(c.failure), std::string::npos) << verdict.detail();
    }
  }
}

TEST(HardcopyCheckTest, ReadingStopsWhenTheMessageCannotBeStored) {
  const Bytes hardcopy = sim_hardcopy();
  // Past the size and the margin: stopped within one block of the margin's end.
  const Bytes endless = concat(hardcopy, Bytes(3 << 20, 0));
  const Judged over = judge(endless, 64 * 1024UL);
  ASSERT_FALSE(over.stopped.is_ok());
  EXPECT_GT(over.fed, hardcopy.size() + HardcopyCheck::kOverrunMargin);
  EXPECT_LE(over.fed, hardcopy.size() + HardcopyCheck::kOverrunMargin + 64 * 1024UL);
  EXPECT_EQ(over.stopped.detail(), "the hardcopy went on past the " +
                                       std::to_string(hardcopy.size()) +
                                       " bytes its header gives; reading stopped after " +
                                       std::to_string(over.fed) + " bytes");
  // A header that points far away, then zeros: nothing past the bound on a size not yet told.
  for (const auto& [name, header] :
       {std::pair{"classic, directory at 0xFFFFFFF0", far_header(false, 0xFFFFFFF0)},
        std::pair{"BigTIFF, directory at 2^62", far_header(true, std::uint64_t{1} << 62)},
        std::pair{"classic, directory past the bound",
                  far_header(false, HardcopyCheck::kUntoldLimit + 256 * 1024UL)}}) {
    SCOPED_TRACE(name);
    const Judged far =
        judge(concat(header, Bytes(HardcopyCheck::kUntoldLimit + (1 << 20), 0)), 64 * 1024UL);
    ASSERT_FALSE(far.stopped.is_ok());
    EXPECT_EQ(far.stopped.code(), Status::Code::kInvalid);
    EXPECT_GT(far.fed, HardcopyCheck::kUntoldLimit);
    EXPECT_LE(far.fed, HardcopyCheck::kUntoldLimit + 64 * 1024UL);
    EXPECT_EQ(far.stopped.detail(),
              "this is not a hardcopy: its TIFF header had described no image within the first "
              "16777216 bytes; reading stopped after " +
                  std::to_string(far.fed) + " bytes");
  }
  // A TIFF whose directory comes after its strip, as libtiff writes them, but within the
  // bound, is whole.
  constexpr std::uint64_t kLateIfd = HardcopyCheck::kUntoldLimit - 4096;
  TiffBuilder late(false);
  late.first_ifd(kLateIfd);
  late.ifd(kLateIfd, {{kStripOffsets, kLong, {8}}, {kStripByteCounts, kLong, {kLateIfd - 8}}},
           kLateIfd + 100);
  const Judged whole = judge(late.bytes(kLateIfd + 200), 64 * 1024UL);
  EXPECT_TRUE(whole.stopped.is_ok()) << whole.stopped.message();
  EXPECT_TRUE(whole.ended.is_ok()) << whole.ended.message();
  // Not TIFF: stopped at the first block.
  const Bytes junk(3 << 20, 'x');
  const Judged no_tiff = judge(junk, 64 * 1024UL);
  ASSERT_FALSE(no_tiff.stopped.is_ok());
  EXPECT_EQ(no_tiff.fed, 64u * 1024);
  EXPECT_NE(no_tiff.stopped.detail().find("not a TIFF image"), std::string::npos);
}

TEST(HardcopyCheckTest, SizeIsKnownFromTheHeaderForTheProgress) {
  const Bytes padded = sim_hardcopy(3 << 20);
  HardcopyCheck check;
  EXPECT_FALSE(check.expected_size());
  EXPECT_TRUE(check.on_block(MemorySource(first(padded, 100))).is_ok());
  EXPECT_FALSE(check.expected_size());
  EXPECT_TRUE(check.on_block(MemorySource(first(padded, 64 * 1024UL))).is_ok());
  EXPECT_EQ(check.expected_size(), 3u << 20);
  EXPECT_FALSE(check.rejected());
}

// A device whose message is given by the test, in blocks, with or without its end.
class ScriptedDriver : public gpib::Driver {
 public:
  ScriptedDriver(Bytes message, bool ends) : message_(std::move(message)), ends_(ends) {}
  int find(std::string_view, gpib::IbResult& r) override {
    r = {};
    return 1;
  }
  gpib::IbResult sic(int) override { return {}; }
  gpib::IbResult tmo(int, int) override { return {}; }
  gpib::IbResult clr(int) override { return {}; }
  gpib::IbResult pad(int, int) override { return {}; }
  gpib::IbResult wrt(int, std::span<const std::uint8_t>) override { return {}; }
  gpib::IbResult rd(int ud, std::span<std::uint8_t> buffer) override {
    return read(ud, buffer, std::nullopt);
  }
  gpib::IbResult rd_expecting(int ud, std::span<std::uint8_t> buffer,
                              std::uint64_t bytes_left) override {
    return read(ud, buffer, bytes_left);
  }
  std::size_t preferred_block_size() const override { return 64 * 1024UL; }

  // Each read: where in the message it began, how much it asked for, the hint it carried.
  struct Read {
    std::size_t at = 0;
    std::size_t asked = 0;
    std::optional<std::uint64_t> bytes_left;
  };
  std::vector<Read> reads;

 private:
  gpib::IbResult read(int, std::span<std::uint8_t> buffer, std::optional<std::uint64_t> left) {
    reads.push_back({at_, buffer.size(), left});
    gpib::IbResult r;
    std::size_t n = 0;
    for (; n < buffer.size(); ++n) {
      if (at_ < message_.size())
        buffer[n] = message_[at_++];
      else if (ends_)
        break;
      else
        buffer[n] = 0x55;  // the message never ends
    }
    r.ibcnt = static_cast<long>(n);
    r.ibsta = gpib::CMPL | (ends_ && at_ == message_.size() ? gpib::END : 0);
    return r;
  }

  Bytes message_;
  std::size_t at_ = 0;
  bool ends_;
};

TEST(HardcopyCheckTest, ReadToFileKeepsTheEarlierFileOnEveryRejection) {
  const Bytes hardcopy = sim_hardcopy();
  struct Case {
    const char* name;
    Bytes message;
    bool ends;
    bool stored;
  } cases[] = {
      {"whole", hardcopy, true, true},
      {"empty", {}, true, false},
      {"cut inside the header", first(hardcopy, 150), true, false},
      {"cut inside the strips", first(hardcopy, 20000), true, false},
      {"not TIFF", Bytes(5000, 'x'), true, false},
      {"BigTIFF", big_tiff(), true, true},
      {"endless", hardcopy, false, false},
      {"far directory, endless", far_header(false, 0xFFFFFFF0), false, false},
      {"far BigTIFF directory, endless", far_header(true, std::uint64_t{1} << 62), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir.path() / "SCOPE1.TIF";
    std::ofstream(target) << "earlier contents";
    gpib::Gpib g(std::make_unique<ScriptedDriver>(c.message, c.ends));
    const int ud = g.ibfind("DEV1").ud;
    HardcopyCheck check;
    const gpib::IbResult r = g.ibrdf(ud, target, {}, &check);
    EXPECT_EQ(dir.entries(), 1u);  // no temporary file is left
    if (c.stored) {
      EXPECT_FALSE(r.failed()) << r.cause.message();
      EXPECT_EQ(file_bytes(target), std::string(c.message.begin(), c.message.end()));
      continue;
    }
    EXPECT_TRUE(r.failed());
    EXPECT_TRUE(check.rejected());
    EXPECT_EQ(file_bytes(target), "earlier contents");
    // The message ended, or the reading stopped before its end (not TIFF is seen in its first
    // bytes, an endless message at the margin): END tells the caller which.
    const bool all_read = static_cast<std::size_t>(r.ibcnt) == c.message.size();
    EXPECT_EQ((r.ibsta & gpib::END) != 0, c.ends && all_read);
    if (!c.ends) {
      EXPECT_LE(static_cast<std::uint64_t>(r.ibcnt),
                std::max<std::uint64_t>(hardcopy.size() + HardcopyCheck::kOverrunMargin,
                                        HardcopyCheck::kUntoldLimit) +
                    64 * 1024UL);
    }
  }
}

// The reads of a read-to-file operation follow what the header tells: none asks for more than
// could tell the size while it is not known, so each ends at its count; once it is known, each
// tells the driver how many bytes are left, so that one that learns the end only by waiting can
// end there at once. A header that tells nothing leaves the reads as they were.
TEST(HardcopyCheckTest, ReadToFileTellsTheDriverWhereTheHardcopyEnds) {
  const struct {
    const char* name;
    Bytes message;
    bool hinted;  // the size comes to be known
  } cases[] = {
      {"hardcopy", sim_hardcopy(), true},
      {"padded to 1 MiB", sim_hardcopy(1 << 20), true},
      {"BigTIFF", big_tiff(), true},
      {"not TIFF", Bytes(5000, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto driver = std::make_unique<ScriptedDriver>(c.message, true);
    const ScriptedDriver* device = driver.get();
    gpib::Gpib g(std::move(driver));
    HardcopyCheck check;
    const gpib::IbResult r = g.ibrdf(g.ibfind("DEV1").ud, dir.path() / "SCOPE1.TIF", {}, &check);
    EXPECT_EQ(r.failed(), !c.hinted) << r.cause.message();
    ASSERT_FALSE(device->reads.empty());
    std::size_t unhinted = 0;
    for (const auto& read : device->reads) {
      if (!read.bytes_left) {
        ++unhinted;
        continue;
      }
      EXPECT_EQ(*read.bytes_left, c.message.size() - read.at) << "read at " << read.at;
    }
    if (!c.hinted) {
      EXPECT_EQ(unhinted, device->reads.size());
      continue;
    }
    // The reads before the size is known stay inside the header and its directory.
    const auto& last_unhinted = device->reads[unhinted - 1];
    EXPECT_LE(last_unhinted.at + last_unhinted.asked, 1024u);
    EXPECT_LT(unhinted, device->reads.size());
    EXPECT_EQ(file_bytes(dir.path() / "SCOPE1.TIF"),
              std::string(c.message.begin(), c.message.end()));
  }
}

}  // namespace
}  // namespace harkopix::workflow
