// The simulated scope's hardcopy, checked with libtiff's own tools (tiffinfo, tiffdump) as a
// reader we did not write, and by the size probe that the transfer's progress relies on.
#include "sim/hardcopy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "sim/scope_display.h"
#include "test_support.h"
#include "workflow/image/hardcopy_check.h"

namespace harkopix::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using harkopix::MemorySource;
using ::harkopix::testing::run_tool;
using ::harkopix::testing::ToolRun;
constexpr std::uint64_t kMiB = 1024UL * 1024;

// Collects a source's whole output through reads of at most `block` bytes, and takes a read of 0
// bytes as its end. The buffer is reused, so only the n bytes of this read are appended; the rest
// may be left over from the read before.
Bytes read_all(HardcopySource* source, std::size_t block) {
  Bytes all;
  Bytes buffer(block);
  for (;;) {
    const std::size_t n = source->read(buffer);
    if (n == 0) break;
    EXPECT_LE(n, block);
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return all;
}

// Each image fetched here is also checked against size(), so a source that announces one length
// and delivers another fails in whichever test asked for it.
Bytes hardcopy_bytes(HardcopySettings settings, std::uint64_t pad_to = 0,
                     std::size_t block = 64 * 1024UL) {
  auto source = make_hardcopy(settings, pad_to);
  Bytes all = read_all(source.get(), block);
  EXPECT_EQ(all.size(), source->size());
  return all;
}

// The size the header tells, as the capture's check learns it from blocks of `chunk` bytes.
std::optional<std::uint64_t> probed_size(const Bytes& bytes, std::size_t chunk) {
  workflow::HardcopyCheck check;
  // Each call hands over the whole prefix received so far, not just the new chunk: 3000 bytes in
  // chunks of 1000 are shown as 1000, 2000, then 3000. The loop ends as soon as a size is known;
  // if the bytes run out first, the result stays empty.
  for (std::size_t at = 0; at < bytes.size() && !check.expected_size();) {
    at = std::min(bytes.size(), at + chunk);
    check.on_block(MemorySource(std::span(bytes).first(at)));
  }
  return check.expected_size();
}

class HardcopyFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before an outside tool opens the returned path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // tiffinfo decodes every strip (-D) without a word on standard error.
  static void expect_clean_decode(const std::string& path) {
    // The exit status alone would not do, since libtiff can warn about a file and still decode it;
    // the output has to be empty as well.
    const ToolRun errors = run_tool("tiffinfo -D " + path, true);
    EXPECT_EQ(errors.status, 0) << path;
    EXPECT_EQ(errors.output, "") << path;
  }

  ::harkopix::testing::TempDir temp_{"hardcopy"};
  // Members are initialised in the order they are declared, so this must stay below temp_, whose
  // path it copies.
  const std::filesystem::path dir_ = temp_.path();
};

// One display setting with the text the libtiff tools must print for it. The strings are matched
// as exact fragments, spaces included: dimensions in the output of tiffinfo, bits and photometric
// in that of tiffdump.
struct Setting {
  const char* name;
  HardcopySettings settings;
  const char* dimensions;
  const char* bits;
  const char* photometric;
  bool color_map;
};

// The padding test picks entries 1 and 2 by position, to get one 4-bit horizontal and one 1-bit
// vertical image, so a new order here changes what it covers.
const Setting kSettings[] = {
    {"hor_hires",
     {Orientation::kHorizontal, BitmapForm::kHires},
     "Image Width: 640 Image Length: 480",
     "BitsPerSample (258) SHORT (3) 1<1>",
     "Photometric (262) SHORT (3) 1<0>",
     false},
    {"hor_screen",
     {Orientation::kHorizontal, BitmapForm::kScreen},
     "Image Width: 640 Image Length: 480",
     "BitsPerSample (258) SHORT (3) 1<4>",
     "Photometric (262) SHORT (3) 1<3>",
     true},
    {"vert_hires",
     {Orientation::kVertical, BitmapForm::kHires},
     "Image Width: 480 Image Length: 640",
     "BitsPerSample (258) SHORT (3) 1<1>",
     "Photometric (262) SHORT (3) 1<0>",
     false},
    {"vert_screen",
     {Orientation::kVertical, BitmapForm::kScreen},
     "Image Width: 480 Image Length: 640",
     "BitsPerSample (258) SHORT (3) 1<4>",
     "Photometric (262) SHORT (3) 1<3>",
     true},
};

TEST_F(HardcopyFileTest, EachSettingIsAValidTiffOfItsKind) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    const Bytes bytes = hardcopy_bytes(s.settings);
    // The largest pixel data is 640 * 480 * 4 / 8 = 153600 bytes, so this bound leaves ample room
    // for the header while still catching padding nobody asked for.
    EXPECT_LT(bytes.size(), 512 * 1024u);
    const std::string path = write(std::string(s.name) + ".tif", bytes);
    expect_clean_decode(path);

    const ToolRun info = run_tool("tiffinfo " + path);
    EXPECT_NE(info.output.find(s.dimensions), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Compression Scheme: None"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Software: HARKOPIX simulated 11801B"), std::string::npos);

    const ToolRun dump = run_tool("tiffdump " + path);
    EXPECT_EQ(dump.status, 0);
    EXPECT_NE(dump.output.find("Magic: 0x4949 <little-endian>"), std::string::npos);
    // The directory follows the 8-byte file header directly, which lets a reader learn the size
    // from the first bytes; next 0 means there is just one image.
    EXPECT_NE(dump.output.find("Directory 0: offset 8 (0x8) next 0 (0)"), std::string::npos);
    EXPECT_NE(dump.output.find(s.bits), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find(s.photometric), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("Compression (259) SHORT (3) 1<1>"), std::string::npos);
    EXPECT_NE(dump.output.find("SamplesPerPixel (277) SHORT (3) 1<1>"), std::string::npos);
    EXPECT_NE(dump.output.find("Orientation (274) SHORT (3) 1<1>"), std::string::npos);
    EXPECT_NE(dump.output.find("ResolutionUnit (296)"), std::string::npos);
    // Compared as two booleans, so a colour map in a 1-bit image fails just as a missing one in a
    // 4-bit image does.
    EXPECT_EQ(dump.output.find("Colormap (320)") != std::string::npos, s.color_map);

    EXPECT_EQ(probed_size(bytes, 4096), bytes.size());
  }
}

TEST(HardcopyTest, SameSettingsSameBytesAndEverySettingItsOwnImage) {
  std::vector<Bytes> images;
  for (const Setting& s : kSettings) {
    images.push_back(hardcopy_bytes(s.settings, 0));
    // Blocks of 1000 bytes against the default 64 KiB: the bytes must not depend on how they are
    // fetched.
    EXPECT_EQ(hardcopy_bytes(s.settings, 0, 1000), images.back()) << s.name;
    EXPECT_EQ(hardcopy_bytes(s.settings, 2 * kMiB), hardcopy_bytes(s.settings, 2 * kMiB)) << s.name;
  }
  for (std::size_t i = 0; i < images.size(); ++i)
    for (std::size_t j = i + 1; j < images.size(); ++j)
      EXPECT_NE(images[i], images[j]) << kSettings[i].name << " and " << kSettings[j].name;
}

// The pixels of a hardcopy without padding: the rows are the last bytes of the file.
int pixel(const Bytes& file, int width, int height, int bits, int x, int y) {
  // Rows are rounded up to whole bytes: 640 pixels take 80 bytes at 1 bit and 320 at 4 bits.
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
  const std::size_t start = file.size() - row_bytes * static_cast<std::size_t>(height);
  const std::size_t bit = static_cast<std::size_t>(x) * bits;
  const std::uint8_t byte = file[start + static_cast<std::size_t>(y) * row_bytes + bit / 8];
  // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and is shifted
  // down by 4, while x = 3 starts at bit 12, in the same byte, and is shifted by 0.
  return (byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
}

TEST(HardcopyTest, VerticalIsTheHorizontalDisplayTurnedAQuarter) {
  for (BitmapForm form : {BitmapForm::kHires, BitmapForm::kScreen}) {
    const int bits = form == BitmapForm::kHires ? 1 : 4;
    const Bytes hor = hardcopy_bytes({Orientation::kHorizontal, form});
    const Bytes vert = hardcopy_bytes({Orientation::kVertical, form});
    int mismatches = 0;
    // Vertical pixel (x, y) must equal horizontal pixel (y, 479 - x), so the top left corner of
    // the vertical page is the bottom left of the display: a clockwise turn. Mismatches are
    // counted so that a wrong turn gives one failure, not one for each pixel.
    for (int y = 0; y < kDisplayWidth; ++y)
      for (int x = 0; x < kDisplayHeight; ++x)
        if (pixel(vert, kDisplayHeight, kDisplayWidth, bits, x, y) !=
            pixel(hor, kDisplayWidth, kDisplayHeight, bits, y, kDisplayHeight - 1 - x))
          ++mismatches;
    EXPECT_EQ(mismatches, 0) << "bits " << bits;
  }
}

TEST_F(HardcopyFileTest, ScreenFormShowsEachPartInItsOwnColour) {
  const Bytes screen = hardcopy_bytes({Orientation::kHorizontal, BitmapForm::kScreen});
  const Bytes hires = hardcopy_bytes({Orientation::kHorizontal, BitmapForm::kHires});
  std::vector<int> count(16, 0);
  int ink = 0, disagreements = 0;
  for (int y = 0; y < kDisplayHeight; ++y) {
    for (int x = 0; x < kDisplayWidth; ++x) {
      const int colour = pixel(screen, kDisplayWidth, kDisplayHeight, 4, x, y);
      const int black = pixel(hires, kDisplayWidth, kDisplayHeight, 1, x, y);
      ++count[static_cast<std::size_t>(colour)];
      ink += black;
      // Whatever is drawn in colour is black on paper, and only that.
      if ((colour != 0) != (black != 0)) ++disagreements;
    }
  }
  EXPECT_EQ(disagreements, 0);
  // A display, not a blank or a filled page.
  EXPECT_GT(ink, kDisplayWidth * kDisplayHeight / 50);
  EXPECT_LT(ink, kDisplayWidth * kDisplayHeight / 4);

  // Background, graticule, text and three traces at least, each a colour of its own as
  // libtiff reads the colour map.
  const ToolRun map = run_tool("tiffinfo -c " + write("screen.tif", screen));
  std::set<std::string> colours;
  int parts = 0;
  for (std::size_t index = 0; index < count.size(); ++index) {
    // Colours covering fewer than 300 pixels are not counted as parts.
    if (count[index] < 300) continue;
    ++parts;
    // The leading space keeps the search for index 5 from matching inside "15:".
    const std::string key = " " + std::to_string(index) + ":";
    const std::size_t at = map.output.find(key);
    ASSERT_NE(at, std::string::npos) << map.output;
    const std::size_t eol = map.output.find('\n', at);
    colours.insert(map.output.substr(at + key.size(), eol - at - key.size()));
  }
  EXPECT_GE(parts, 6);
  // The set drops repeated colour values, so equal counts prove that no two parts share a colour.
  EXPECT_EQ(colours.size(), static_cast<std::size_t>(parts)) << map.output;
}

TEST_F(HardcopyFileTest, PaddedHardcopyHasTheSizeAskedAndStaysReadable) {
  for (const Setting& s : {kSettings[1], kSettings[2]}) {
    SCOPED_TRACE(s.name);
    const Bytes natural = hardcopy_bytes(s.settings);
    const Bytes padded = hardcopy_bytes(s.settings, 3 * kMiB);
    ASSERT_EQ(padded.size(), 3 * kMiB);
    const std::string path = write(std::string(s.name) + "_padded.tif", padded);
    EXPECT_EQ(std::filesystem::file_size(path), 3 * kMiB);
    expect_clean_decode(path);
    EXPECT_NE(run_tool("tiffinfo " + path).output.find(s.dimensions), std::string::npos);

    // The same image, moved to the end; the header tells the whole size.
    const std::size_t image =
        kDisplayWidth * kDisplayHeight * (s.settings.form == BitmapForm::kHires ? 1 : 4) / 8;
    EXPECT_TRUE(std::equal(natural.end() - static_cast<std::ptrdiff_t>(image), natural.end(),
                           padded.end() - static_cast<std::ptrdiff_t>(image)));
    // Only the first 64 KiB are shown to the check, so the 3 MiB it reports must come from the
    // header and not from the data seen.
    const Bytes first(padded.begin(), padded.begin() + 64L * 1024);
    EXPECT_EQ(probed_size(first, 1000), 3 * kMiB);
  }
}

TEST(HardcopyTest, PaddingSmallerThanTheImageIsIgnored) {
  const HardcopySettings settings{Orientation::kHorizontal, BitmapForm::kScreen};
  const Bytes natural = hardcopy_bytes(settings);
  EXPECT_EQ(hardcopy_bytes(settings, 100), natural);
  EXPECT_EQ(hardcopy_bytes(settings, natural.size()), natural);
  // One byte beyond the natural size is the smallest request that has an effect.
  EXPECT_EQ(hardcopy_bytes(settings, natural.size() + 1).size(), natural.size() + 1);
}

TEST(HardcopyTest, PaddingBeyondWhatTiffOffsetsReachFollowsTheImage) {
  const HardcopySettings settings{Orientation::kVertical, BitmapForm::kHires};
  // 5 GiB, above the 4 GiB that 32-bit offsets can address.
  const std::uint64_t huge = 5 * kMiB * 1024;
  auto source = make_hardcopy(settings, huge);
  EXPECT_EQ(source->size(), huge);
  Bytes head(64 * 1024UL);
  ASSERT_EQ(source->read(head), head.size());
  // The header gives the natural size, not the 5 GiB of the source, which shows that it does not
  // count the padding.
  EXPECT_EQ(probed_size(head, head.size()), hardcopy_bytes(settings).size());
}

TEST(HardcopyTest, AnyBlockSizeGivesTheSameBytes) {
  const HardcopySettings settings{Orientation::kVertical, BitmapForm::kScreen};
  // An odd total of 716803 bytes, so that even block sizes end in a partial read.
  const std::uint64_t pad_to = 700 * 1024 + 3;
  const Bytes reference = hardcopy_bytes(settings, pad_to, 1 << 20);
  ASSERT_EQ(reference.size(), pad_to);
  for (std::size_t block : {1, 2, 3, 7, 240, 4093, 8192, 65537, 1 << 20})
    EXPECT_EQ(hardcopy_bytes(settings, pad_to, block), reference) << "block " << block;

  // Blocks of changing sizes, and a read at the end gives nothing.
  auto source = make_hardcopy(settings, pad_to);
  Bytes mixed, buffer(70000);
  for (std::size_t i = 0;; ++i) {
    // Gives sizes from 1 to 70000 in a scattered order: 1, 7920, 15839 and so on. The added 1
    // avoids an empty request, whose 0 bytes would look like the end.
    const std::size_t want = 1 + (i * 7919) % buffer.size();
    const std::size_t n = source->read(std::span(buffer).first(want));
    if (n == 0) break;
    mixed.insert(mixed.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(mixed, reference);
  EXPECT_EQ(source->read(buffer), 0u);
}

// Streams 256 MiB in a child process and reports how far its peak memory rose.
TEST(HardcopyTest, StreamingAHugeHardcopyNeedsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: peaks mean nothing here";
#endif
  constexpr std::uint64_t kSize = 256 * kMiB;
  // Peak memory never falls during a process's life, so large images from earlier tests could hide
  // growth if it were measured here; the child has a peak of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rusage before{}, after{};
    // Taken before the source and the 1 MiB block exist, so both count towards the growth allowed.
    getrusage(RUSAGE_SELF, &before);
    auto source = make_hardcopy({Orientation::kHorizontal, BitmapForm::kScreen}, kSize);
    std::vector<std::uint8_t> block(1 << 20);
    std::uint64_t total = 0;
    for (std::size_t n; (n = source->read(block)) > 0;) total += n;
    getrusage(RUSAGE_SELF, &after);
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    // Expectations failing in the child would not reach the parent's results, so the verdict
    // travels as an exit code: 2 for a wrong total, which takes precedence, and 3 for growth of
    // 4096 KiB or more. _exit also skips the exit handlers and buffered output inherited from the
    // parent.
    _exit(total != kSize ? 2 : grown_kib >= 4096 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "wrong size";
  EXPECT_NE(WEXITSTATUS(status), 3) << "peak memory grew by 4 MiB or more";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace harkopix::sim
