/*
 * Checks a probe that is fed a file's bytes in pieces and works out from the TIFF header and
 * directories where the file ends. The TIFF files are built in memory with TiffBuilder, so the
 * expected end can be added up from offsets the tests chose themselves. The probe has three states
 * here: undecided while bytes are missing, a size, or settled without a size. Whole files, single
 * bytes, cut prefixes and broken headers are fed to tell these apart.
 */
#include "workflow/tiff_size_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkopix::workflow {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

struct Field {
  std::uint16_t tag;
  std::uint16_t type;
  std::vector<std::uint32_t> values;  // one a value; a RATIONAL takes two
};

// Hand-made TIFF files in either byte order, with every offset chosen by the test.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian) : big_(big_endian) {
    bytes_ = {big_ ? std::uint8_t{'M'} : std::uint8_t{'I'},
              big_ ? std::uint8_t{'M'} : std::uint8_t{'I'}};
    // Zeros fill the rest of the header, so the offset of the first directory reads 0 until
    // first_ifd() sets it.
    bytes_.resize(8);
    put16(2, 42);
  }

  void first_ifd(std::uint32_t at) { put32(4, at); }

  // A directory at `at`; values that do not fit its entries go one after another from
  // `data_at`.
  void ifd(std::uint32_t at, const std::vector<Field>& fields, std::uint32_t data_at,
           std::uint32_t next = 0) {
    put16(at, static_cast<std::uint16_t>(fields.size()));
    std::uint32_t entry = at + 2;
    for (const Field& f : fields) {
      // Bytes for one element of `values`, not for one TIFF value: the RATIONAL {300, 1} has a
      // count of 1 but takes 2 * 4 = 8 bytes. A type not named here, such as 99, is written a byte
      // an element.
      const std::uint32_t unit = f.type == kShort                         ? 2
                                 : f.type == kLong || f.type == kRational ? 4
                                                                          : 1;
      const std::uint32_t count = f.type == kRational
                                      ? static_cast<std::uint32_t>(f.values.size() / 2)
                                      : static_cast<std::uint32_t>(f.values.size());
      const std::uint32_t bytes = static_cast<std::uint32_t>(f.values.size()) * unit;
      put16(entry, f.tag);
      put16(entry + 2, f.type);
      put32(entry + 4, count);
      std::uint32_t value_at = entry + 8;
      // An entry has room for 4 bytes: two SHORTs stay in it, three (6 bytes) go to `data_at`,
      // which then moves on so that the next field's data follows directly.
      if (bytes > 4) {
        put32(entry + 8, data_at);
        value_at = data_at;
        data_at += bytes;
      }
      // Values start at the first byte of the slot in both byte orders. One SHORT of 64 gives 00
      // 40 in MM and 40 00 in II, and the two slot bytes behind it keep the filler 0xA5, so
      // reading all four as the value would go wrong.
      for (std::uint32_t v : f.values) {
        if (unit == 2) put16(value_at, static_cast<std::uint16_t>(v));
        if (unit == 4) put32(value_at, v);
        if (unit == 1) put8(value_at, static_cast<std::uint8_t>(v));
        value_at += unit;
      }
      entry += 12;
    }
    // After the loop `entry` stands just past the last entry, where the offset of the next
    // directory belongs; 0 ends the chain.
    put32(entry, next);
  }

  // The file, at least `size` bytes; image data is left as a filler byte.
  Bytes bytes(std::size_t size) const {
    Bytes b = bytes_;
    // The copy is never cut: a file with fields written past `size` comes back longer, which the
    // size check in HandMadeFilesInEitherByteOrder catches.
    if (b.size() < size) b.resize(size, 0xA5);
    return b;
  }

 private:
  void put8(std::uint32_t at, std::uint8_t v) {
    if (bytes_.size() < at + 1) bytes_.resize(at + 1, 0xA5);
    bytes_[at] = v;
  }
  void put16(std::uint32_t at, std::uint16_t v) {
    put8(big_ ? at : at + 1, static_cast<std::uint8_t>(v >> 8));
    put8(big_ ? at + 1 : at, static_cast<std::uint8_t>(v));
  }
  void put32(std::uint32_t at, std::uint32_t v) {
    put16(big_ ? at : at + 2, static_cast<std::uint16_t>(v >> 16));
    put16(big_ ? at + 2 : at, static_cast<std::uint16_t>(v));
  }

  bool big_;
  Bytes bytes_;
};

constexpr std::uint16_t kWidth = 256, kSoftware = 305, kStripOffsets = 273, kStripByteCounts = 279,
                        kTileOffsets = 324, kTileByteCounts = 325, kXResolution = 282;

struct Case {
  const char* name;
  bool big_endian;
  std::uint32_t ifd_at;
  std::vector<Field> fields;
  std::uint32_t data_at;
  // The furthest end of a directory, out-of-line data, a strip or a tile. Strips at 200, 900 and
  // 600 of 100, 50 and 400 bytes end at 300, 950 and 1000, so the strip with the highest offset
  // does not decide.
  std::uint64_t expected;
};

// HeaderPointingBeyondTheBoundGivesNothing picks entries 6 and 8 by index, so a new case belongs
// at the end of the list.
std::vector<Case> cases() {
  const std::vector<std::uint32_t> software(100, 'x');
  return {
      {"one LONG strip, II",
       false,
       8,
       {{kWidth, kShort, {64}}, {kStripOffsets, kLong, {1000}}, {kStripByteCounts, kLong, {500}}},
       100,
       1500},
      {"one LONG strip, MM",
       true,
       8,
       {{kWidth, kShort, {64}}, {kStripOffsets, kLong, {1000}}, {kStripByteCounts, kLong, {500}}},
       100,
       1500},
      {"two SHORT strips in the entry, II",
       false,
       8,
       {{kStripOffsets, kShort, {300, 800}}, {kStripByteCounts, kShort, {500, 200}}},
       100,
       1000},
      {"two SHORT strips in the entry, MM",
       true,
       8,
       {{kStripOffsets, kShort, {300, 800}}, {kStripByteCounts, kShort, {500, 200}}},
       100,
       1000},
      {"LONG strips out of line and out of order, II",
       false,
       8,
       {{kStripOffsets, kLong, {200, 900, 600}}, {kStripByteCounts, kLong, {100, 50, 400}}},
       100,
       1000},
      {"SHORT strips out of line, MM",
       true,
       8,
       {{kStripOffsets, kShort, {200, 900, 600}}, {kStripByteCounts, kShort, {100, 50, 400}}},
       100,
       1000},
      {"tag data after the strips",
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
       8,
       {{kTileOffsets, kLong, {400, 1400}}, {kTileByteCounts, kLong, {1000, 1000}}},
       100,
       2400},
      {"directory after the image",
       false,
       5000,
       {{kWidth, kShort, {64}}, {kStripOffsets, kLong, {8}}, {kStripByteCounts, kLong, {4992}}},
       100,
       5000 + 2 + 3 * 12 + 4},
      {"unknown field type is passed over",
       false,
       8,
       // Four values of an unknown type; read as SHORTs or more they would point 2 GiB on.
       {{kWidth, 99, {0xFF, 0xFF, 0xFF, 0x7F}},
        {kStripOffsets, kLong, {100}},
        {kStripByteCounts, kLong, {50}}},
       60,
       150},
  };
}

Bytes file_of(const Case& c) {
  TiffBuilder b(c.big_endian);
  b.first_ifd(c.ifd_at);
  b.ifd(c.ifd_at, c.fields, c.data_at);
  return b.bytes(c.expected);
}

TEST(TiffSizeProbeTest, HandMadeFilesInEitherByteOrder) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = file_of(c);
    ASSERT_EQ(file.size(), c.expected);

    TiffSizeProbe whole;
    whole.feed(file);
    EXPECT_EQ(whole.expected_size(), c.expected);

    // Byte by byte: nothing until the header has been seen, then the same answer, which
    // more bytes do not change.
    TiffSizeProbe trickle;
    std::size_t fed = 0;
    // The bound on `fed` ends the loop even if no size ever comes out.
    while (fed < file.size() && !trickle.expected_size()) {
      EXPECT_TRUE(trickle.undecided());
      trickle.feed(std::span(file).subspan(fed++, 1));
    }
    EXPECT_EQ(trickle.expected_size(), c.expected);
    trickle.feed(file);
    EXPECT_EQ(trickle.expected_size(), c.expected);
  }
}

TEST(TiffSizeProbeTest, TruncatedPrefixGivesNothingYet) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = file_of(c);
    // Everything up to the directory's end (and the strip arrays) is needed.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7},
                            std::size_t{c.ifd_at + 1}, std::size_t{c.ifd_at + 14}}) {
      TiffSizeProbe probe;
      // With a directory at 8 the last two cuts are 9, inside the entry count, and 22, just after
      // the first entry. The cases all have two entries or more, so the directory is still
      // incomplete there.
      probe.feed(std::span(file).first(cut));
      EXPECT_EQ(probe.expected_size(), std::nullopt) << cut;
      EXPECT_TRUE(probe.undecided()) << cut;
    }
  }
}

TEST(TiffSizeProbeTest, HeaderPointingBeyondTheBoundGivesNothing) {
  // Strip arrays at 2000, directory at 5000: both out of reach of a 1 KiB probe.
  for (const Case& c : {cases()[6], cases()[8]}) {
    SCOPED_TRACE(c.name);
    const Bytes file = file_of(c);
    // Entry 6 has its directory at 8, within reach, but not its arrays; entry 8 is out of reach at
    // the directory itself. The whole file is fed, so the bound alone withholds the answer, and
    // the probe settles instead of waiting.
    TiffSizeProbe probe(1024);
    probe.feed(file);
    EXPECT_EQ(probe.expected_size(), std::nullopt);
    EXPECT_FALSE(probe.undecided());
  }
}

Bytes text(std::string s) { return Bytes(s.begin(), s.end()); }

TEST(TiffSizeProbeTest, DataThatIsNotTiffGivesNothing) {
  const Field strip{kStripOffsets, kLong, {100}};
  const Field count{kStripByteCounts, kLong, {50}};
  // With `strip` and `count` this gives a file in order, its image ending at 100 + 50 = 150; the
  // variants below depart from that.
  auto made = [](std::vector<Field> fields, std::uint32_t next = 0) {
    TiffBuilder b(false);
    b.first_ifd(8);
    b.ifd(8, fields, 200, next);
    return b.bytes(300);
  };
  struct Bad {
    const char* name;
    Bytes bytes;
  };
  Bytes big_tiff = made({strip, count});
  // Byte 2 is the low byte of the 42, as the file is little-endian; BigTIFF has 43 there.
  big_tiff[2] = 43;
  Bytes first_at_zero = made({strip, count});
  // The offset 8 has only its low byte set, so byte 4 alone changes it, here to 0 and below to 4.
  first_at_zero[4] = 0;
  Bytes first_inside_header = made({strip, count});
  first_inside_header[4] = 4;
  Bytes no_entries = made({strip, count});
  no_entries[8] = 0;
  no_entries[9] = 0;
  const Bad bad[] = {
      {"GIF", text("GIF89a\x10\x00\x10\x00 and so on, long enough to look at")},
      {"text", text("ID TEK/11801B,V2.3,FV:1.0\n")},
      {"one byte wrong", text("IM*\0\x08\0\0\0")},
      {"BigTIFF", big_tiff},
      {"first directory at 0", first_at_zero},
      {"first directory inside the header", first_inside_header},
      {"directory without entries", no_entries},
      {"directory pointing at itself", made({strip, count}, 8)},
      {"strips without byte counts", made({strip})},
      {"offsets and counts disagree", made({{kStripOffsets, kLong, {100, 150}}, count})},
      {"strip offsets of the wrong type", made({{kStripOffsets, kByte, {100}}, count})},
      {"no image at all", made({{kWidth, kShort, {64}}})},
  };
  for (const Bad& b : bad) {
    TiffSizeProbe probe;
    probe.feed(b.bytes);
    EXPECT_EQ(probe.expected_size(), std::nullopt) << b.name;
    EXPECT_FALSE(probe.undecided()) << b.name;
  }
}

TEST(TiffSizeProbeTest, TwoDirectoriesReachTheFurthestEnd) {
  TiffBuilder b(true);
  b.first_ifd(8);
  b.ifd(8, {{kStripOffsets, kLong, {100}}, {kStripByteCounts, kLong, {500}}}, 60, 3000);
  b.ifd(3000, {{kStripOffsets, kLong, {700}}, {kStripByteCounts, kLong, {100}}}, 3100);
  const Bytes file = b.bytes(3030);
  TiffSizeProbe probe;
  // The first directory ends at 38 and its strip at 600, but its link to 3000 keeps the size open.
  // These 2999 bytes stop just short of the second directory, whose strip ends at 800, so the
  // furthest end is that directory's own, 3030.
  probe.feed(std::span(file).first(2999));
  EXPECT_TRUE(probe.undecided());
  probe.feed(std::span(file).subspan(2999));
  EXPECT_EQ(probe.expected_size(), 3000u + 2 + 2 * 12 + 4);
}

}  // namespace
}  // namespace harkopix::workflow
