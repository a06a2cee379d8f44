// How far a TIFF reaches, from hand-made files in every layout a header allows: classic and
// BigTIFF, both byte orders, strips and tiles in and out of their entries, directories after
// the image and far into the file.
#include "workflow/image/tiff_extent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiff_builder.h"

namespace harkopix::workflow {
namespace {

using namespace harkopix::testing;
using Kind = TiffExtent::Kind;

// The rows of cases() fill these fields by position, so a change of order here has to be made in
// each row too.
struct Case {
  const char* name;
  bool big_endian;
  bool big_tiff;
  std::uint64_t ifd_at;
  std::vector<Field> fields;
  // Values too wide for their entry are packed from here on. Where they all fit, as with two
  // SHORTs in a classic entry, the number has no effect.
  std::uint64_t data_at;
  // The furthest end among the directory, its out-of-line values and the strips or tiles. It is
  // also the length file_of() gives the file.
  std::uint64_t expected;
};

// Each row lets a different part end last. Strips at 200, 900 and 600 with 100, 50 and 400 bytes
// end at 300, 950 and 1000, so the strip with the highest offset does not decide. A directory at
// 5000 with three entries ends at 5000 + 2 + 36 + 4 = 5042, past its image's end at 5000. BigTIFF
// directories take 8 + 20 per entry + 8.
std::vector<Case> cases() {
  // One value per byte of ASCII, so 100 bytes out of line. Laid after 12, 12 and 8 bytes from
  // 2000, they end at 2132, well past the last strip's end at 1000.
  const std::vector<std::uint64_t> software(100, 'x');
  return {
      {"one LONG strip, II",
       false,
       false,
       8,
       {{kWidth, kShort, {64}}, {kStripOffsets, kLong, {1000}}, {kStripByteCounts, kLong, {500}}},
       100,
       1500},
      {"one LONG strip, MM",
       true,
       false,
       8,
       {{kWidth, kShort, {64}}, {kStripOffsets, kLong, {1000}}, {kStripByteCounts, kLong, {500}}},
       100,
       1500},
      {"two SHORT strips in the entry, II",
       false,
       false,
       8,
       {{kStripOffsets, kShort, {300, 800}}, {kStripByteCounts, kShort, {500, 200}}},
       100,
       1000},
      {"two SHORT strips in the entry, MM",
       true,
       false,
       8,
       {{kStripOffsets, kShort, {300, 800}}, {kStripByteCounts, kShort, {500, 200}}},
       100,
       1000},
      {"LONG strips out of line and out of order, II",
       false,
       false,
       8,
       {{kStripOffsets, kLong, {200, 900, 600}}, {kStripByteCounts, kLong, {100, 50, 400}}},
       100,
       1000},
      {"SHORT strips out of line, MM",
       true,
       false,
       8,
       {{kStripOffsets, kShort, {200, 900, 600}}, {kStripByteCounts, kShort, {100, 50, 400}}},
       100,
       1000},
      {"tag data after the strips",
       false,
       false,
       8,
       {{kStripOffsets, kLong, {200, 600, 700}},
        {kStripByteCounts, kLong, {400, 100, 300}},
        {kXResolution, kRational, {300, 1}},
        {kSoftware, kAscii, software}},
       2000,
       2000 + 12 + 12 + 8 + 100},
      {"tiles",
       true,
       false,
       8,
       {{kTileOffsets, kLong, {400, 1400}}, {kTileByteCounts, kLong, {1000, 1000}}},
       100,
       2400},
      {"directory after the image",
       false,
       false,
       5000,
       {{kWidth, kShort, {64}}, {kStripOffsets, kLong, {8}}, {kStripByteCounts, kLong, {4992}}},
       100,
       5000 + 2 + 3 * 12 + 4},
      {"directory 3 MiB into the file, its arrays before the image",
       true,
       false,
       3u << 20,
       {{kStripOffsets, kLong, {1000, 2000, 3000}}, {kStripByteCounts, kLong, {1000, 1000, 1000}}},
       100,
       (3u << 20) + 2 + 2 * 12 + 4},
      {"unknown field type is passed over",
       false,
       false,
       8,
       // Four values of an unknown type; read as SHORTs or more they would point 2 GiB on.
       {{kWidth, 99, {0xFF, 0xFF, 0xFF, 0x7F}},
        {kStripOffsets, kLong, {100}},
        {kStripByteCounts, kLong, {50}}},
       60,
       150},
      {"BigTIFF, LONG8 strips in the entry, II",
       false,
       true,
       16,
       {{kWidth, kShort, {64}}, {kStripOffsets, kLong8, {500}}, {kStripByteCounts, kLong8, {300}}},
       100,
       800},
      {"BigTIFF, LONG strips out of line, MM",
       true,
       true,
       16,
       {{kStripOffsets, kLong, {300, 700, 500}}, {kStripByteCounts, kLong, {100, 300, 200}}},
       100,
       1000},
      {"BigTIFF, directory after the image",
       true,
       true,
       4000,
       {{kStripOffsets, kLong8, {16}}, {kStripByteCounts, kLong8, {3984}}},
       100,
       4000 + 8 + 2 * 20 + 8},
  };
}

// Only the header, the directory and its values are written; the strips' contents do not matter to
// the measurement. The file stops exactly at the expected extent.
Bytes file_of(const Case& c) {
  TiffBuilder b(c.big_endian, c.big_tiff);
  b.first_ifd(c.ifd_at);
  b.ifd(c.ifd_at, c.fields, c.data_at);
  return b.bytes(c.expected);
}

// The span does not own its bytes, so the caller's buffer must live through the call.
TiffExtent measure(std::span<const std::uint8_t> bytes) {
  return measure_tiff(MemorySource(bytes));
}

TEST(TiffExtentTest, HandMadeFiles) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = file_of(c);
    // Checks the builder before the measurement: a file of another length would make the
    // comparison below meaningless.
    ASSERT_EQ(file.size(), c.expected);
    const TiffExtent whole = measure(file);
    EXPECT_EQ(whole.kind, Kind::kSize) << whole.reason;
    EXPECT_EQ(whole.size, c.expected);
  }
}

// Plays a download that fetches only as far as each answer asks. The fixed cuts after the loop
// fall in the header, inside the entry count (ifd_at + 1), and at ifd_at + 14, which is after the
// first entry in a classic file and 6 bytes into it in BigTIFF. Each row has at least two entries,
// so the directory is still incomplete there.
TEST(TiffExtentTest, PrefixesAskForMoreUntilTheHeaderIsWhole) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = file_of(c);
    // Each answer of "more" names a point past the bytes there; going there gives either the
    // size or a later point, never a different size.
    std::size_t have = 0;
    int looks = 0;
    for (;;) {
      const TiffExtent e = measure(std::span(file).first(have));
      if (e.kind == Kind::kSize) {
        EXPECT_EQ(e.size, c.expected);
        break;
      }
      ASSERT_EQ(e.kind, Kind::kNeedMore) << have << ": " << e.reason;
      // Without progress the next look would see the same bytes again. These checks must be
      // ASSERTs, because only leaving the test ends the loop.
      ASSERT_GT(e.needed, have);
      // Also keeps first(have) within the file on the next round.
      ASSERT_LE(e.needed, file.size());
      have = static_cast<std::size_t>(e.needed);
      // Nine answers of "more" are allowed; the tenth fails.
      ASSERT_LT(++looks, 10);
    }
    // Any prefix short of the directory's end is "more", never a wrong size.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, static_cast<std::size_t>(c.ifd_at + 1),
          static_cast<std::size_t>(c.ifd_at + 14)})
      EXPECT_EQ(measure(std::span(file).first(cut)).kind, Kind::kNeedMore) << cut;
  }
}

// The first directory's strip ends at 600 and the second's at 800, so the second directory itself,
// ending at 3030, is the furthest. Each value fits in its entry, so nothing is laid at 60 or 3100.
TEST(TiffExtentTest, TwoDirectoriesReachTheFurthestEnd) {
  TiffBuilder b(true);
  b.first_ifd(8);
  b.ifd(8, {{kStripOffsets, kLong, {100}}, {kStripByteCounts, kLong, {500}}}, 60, 3000);
  b.ifd(3000, {{kStripOffsets, kLong, {700}}, {kStripByteCounts, kLong, {100}}}, 3100);
  const Bytes file = b.bytes(3030);
  // The first directory and its strip are complete here. Ignoring the link to 3000 would give 600
  // instead of "more".
  const TiffExtent part = measure(std::span(file).first(2999));
  EXPECT_EQ(part.kind, Kind::kNeedMore);
  const TiffExtent whole = measure(file);
  EXPECT_EQ(whole.kind, Kind::kSize);
  EXPECT_EQ(whole.size, 3000u + 2 + 2 * 12 + 4);
}

// The bytes of a literal, NULs included.
template <std::size_t N>
Bytes text(const char (&s)[N]) {
  // N counts the literal's closing NUL, which is left off. Going by length keeps the NULs inside
  // the headers below, where a C string would end.
  return Bytes(s, s + N - 1);
}

TEST(TiffExtentTest, DataThatIsNotTiff) {
  const Field strip{kStripOffsets, kLong, {100}};
  const Field count{kStripByteCounts, kLong, {50}};
  // With strip and count this is a sound little-endian file, so each variant is refused for its
  // one change. A next of 0 ends the chain of directories.
  auto made = [](const std::vector<Field>& fields, std::uint64_t next = 0) {
    TiffBuilder b(false);
    b.first_ifd(8);
    b.ifd(8, fields, 200, next);
    return b.bytes(300);
  };
  // Bytes 4 to 7 hold the first directory's offset, lowest byte first, so changing byte 4 turns 8
  // into 0, or into 4 below.
  Bytes first_at_zero = made({strip, count});
  first_at_zero[4] = 0;
  Bytes first_inside_header = made({strip, count});
  first_inside_header[4] = 4;
  // The directory starts at 8 with its two-byte entry count.
  Bytes no_entries = made({strip, count});
  no_entries[8] = 0;
  no_entries[9] = 0;
  // No directory is placed, so the refusal has to come from the header alone.
  TiffBuilder odd_big(false, true);
  odd_big.put(4, 2, 4);  // BigTIFF with 4-byte offsets
  Bytes huge_strip = made({{kStripOffsets, kLong, {0xFFFFFFFF}}, count});
  // The strip's end, 2^64 - 1 + 2, would wrap round to 1 and pass for a tiny strip.
  TiffBuilder overflow(false, true);
  overflow.first_ifd(16);
  overflow.ifd(16, {{kStripOffsets, kLong8, {~std::uint64_t{0}}}, {kStripByteCounts, kLong8, {2}}},
               100);
  // The reason is a part of the expected message, so a file refused on other grounds still fails
  // the test.
  struct Bad {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  const Bad bad[] = {
      {"GIF", text("GIF89a\x10\x00\x10\x00 and so on"), "byte order mark II or MM"},
      {"text", text("ID TEK/11801B,V2.3,FV:1.0\n"), "byte order mark II or MM"},
      {"mixed byte order", text("IM*\0\x08\0\0\0"), "byte order mark II or MM"},
      {"wrong number", text("II*\x01\x08\0\0\0"), "not followed by 42"},
      {"BigTIFF with 4-byte offsets", odd_big.bytes(16), "offset size other than 8"},
      {"first directory at 0", first_at_zero, "no image data"},
      {"first directory inside the header", first_inside_header, "inside the header"},
      {"directory without entries", no_entries, "without entries"},
      {"directory pointing at itself", made({strip, count}, 8), "more than 64 directories"},
      {"strips without byte counts", made({strip}), "without a byte count"},
      {"offsets and counts disagree", made({{kStripOffsets, kLong, {100, 150}}, count}),
       "without a byte count"},
      {"strip offsets of the wrong type", made({{kStripOffsets, kByte, {100}}, count}),
       "not whole numbers"},
      {"no image at all", made({{kWidth, kShort, {64}}}), "no image data"},
      {"a strip past 2^64", overflow.bytes(200), "beyond any file"},
  };
  for (const Bad& b : bad) {
    const TiffExtent e = measure(b.bytes);
    EXPECT_EQ(e.kind, Kind::kNotTiff) << b.name;
    EXPECT_NE(e.reason.find(b.reason), std::string::npos) << b.name << ": " << e.reason;
  }
  // A strip 4 GiB on is a TIFF like any other; only its size is large.
  const TiffExtent far = measure(huge_strip);
  EXPECT_EQ(far.kind, Kind::kSize);
  // The ull suffix matters: in 32 bits the sum would wrap to 49. The file has only 300 bytes, so
  // the size is given without the strip being there.
  EXPECT_EQ(far.size, 0xFFFFFFFFull + 50);
}

// A source whose reads fail, as a file on a failing disk does.
class FailingSource : public ByteSource {
 public:
  // Not zero, since an empty source is answered with "more" before any read could fail.
  std::uint64_t size() const override { return 1000; }
  bool read_at(std::uint64_t, std::span<std::uint8_t>) const override { return false; }
};

// A failed read must not come back as "more", which would send the caller for bytes it already
// has.
TEST(TiffExtentTest, UnreadableBytesAreNotTakenForATiff) {
  const TiffExtent e = measure_tiff(FailingSource());
  EXPECT_EQ(e.kind, Kind::kNotTiff);
  EXPECT_EQ(e.reason, "the received bytes could not be read back");
}

}  // namespace
}  // namespace harkopix::workflow
