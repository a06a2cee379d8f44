// The PNG beside a stored hardcopy. Its pixels are judged by netpbm's tifftopnm and pngtopnm,
// readers we did not write: the TIFF and the PNG must decode to the same bytes. The PNG's own
// header (depth, colour type, resolution) is read from its chunks. Every case also checks that
// the TIFF is left as it was and that no temporary file stays behind.
#include "workflow/image/png_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/hardcopy.h"
#include "test_support.h"
#include "tiff_builder.h"
#include "workflow/image/tiff_decoder.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::harkopix::testing::file_bytes;
using ::harkopix::testing::run_tool;
using ::harkopix::testing::ToolRun;

// The end of every refusal of a TIFF in a form the PNG does not take.
constexpr const char* kRefusalEnd =
    "; a PNG is made only of an uncompressed TIFF in strips (grey or palette colour of 1 to 8 "
    "bits, or 8-bit RGB, as 11K/CSA scopes send them): convert this one with another tool";

TEST(PngPathBesideTest, ExtensionReplacedInTheTiffsCaseOrAppended) {
  const struct {
    const char* tiff;
    const char* png;
  } kCases[] = {
      {"SCOPE1.TIF", "SCOPE1.PNG"},
      {"/images/CSA803.TIF", "/images/CSA803.PNG"},
      {"11801B-20261222-101500.tif", "11801B-20261222-101500.png"},
      {"a.TIFF", "a.PNG"},
      {"a.tiff", "a.png"},
      {"x.Tif", "x.png"},  // not all upper case
      {"shot", "shot.png"},
      {"shot.png", "shot.png.png"},  // never the TIFF's own name
      {"shot.PNG", "shot.PNG.png"},
      {"v1.2/shot", "v1.2/shot.png"},
      {".tif", ".tif.png"},  // a hidden file without an extension
      {"\xC3\x84\xC3\x96\xC3\x9C.TIF", "\xC3\x84\xC3\x96\xC3\x9C.PNG"},
  };
  for (const auto& c : kCases) EXPECT_EQ(png_path_beside(c.tiff).string(), c.png) << c.tiff;
}

// Decodes both files with netpbm and compares what it makes of them.
void expect_same_pixels(const fs::path& tiff, const fs::path& png) {
  const ToolRun from_tiff = run_tool("tifftopnm '" + tiff.string() + "'");
  const ToolRun from_png = run_tool("pngtopnm '" + png.string() + "'");
  ASSERT_EQ(from_tiff.status, 0) << "tifftopnm " << tiff;
  ASSERT_EQ(from_png.status, 0) << "pngtopnm " << png;
  ASSERT_GT(from_tiff.output.size(), 16u);
  EXPECT_EQ(from_tiff.output.substr(0, 16), from_png.output.substr(0, 16));  // the PNM header
  EXPECT_TRUE(from_tiff.output == from_png.output) << tiff << " and " << png << " differ";
}

// A PNG's chunks by type (the first of each), read from the file's bytes.
std::map<std::string, std::string> png_chunks(const std::string& file) {
  std::map<std::string, std::string> chunks;
  if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(file[i]); };
    const std::size_t length = (std::size_t{byte(at)} << 24) | (std::size_t{byte(at + 1)} << 16) |
                               (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (at + 12 + length > file.size()) break;
    chunks.emplace(file.substr(at + 4, 4), file.substr(at + 8, length));
    at += 12 + length;
  }
  return chunks;
}

std::uint32_t big_endian_32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return v;
}

struct PngFacts {
  int bit_depth = -1;
  int colour_type = -1;  // 0 grey, 2 RGB, 3 palette
  std::size_t palette_entries = 0;
  std::uint32_t x_pixels_per_metre = 0;  // 0 when there is no pHYs chunk
  std::uint32_t y_pixels_per_metre = 0;
  bool ended = false;  // an IEND chunk
};

PngFacts png_facts(const fs::path& png) {
  const auto chunks = png_chunks(file_bytes(png));
  PngFacts f;
  if (auto it = chunks.find("IHDR"); it != chunks.end() && it->second.size() == 13) {
    f.bit_depth = static_cast<std::uint8_t>(it->second[8]);
    f.colour_type = static_cast<std::uint8_t>(it->second[9]);
  }
  if (auto it = chunks.find("PLTE"); it != chunks.end()) f.palette_entries = it->second.size() / 3;
  if (auto it = chunks.find("pHYs"); it != chunks.end() && it->second.size() == 9) {
    f.x_pixels_per_metre = big_endian_32(it->second, 0);
    f.y_pixels_per_metre = big_endian_32(it->second, 4);
  }
  f.ended = chunks.count("IEND") == 1;
  return f;
}

class PngExportTest : public ::testing::Test {
 protected:
  fs::path write_file(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path write_hardcopy(const std::string& name, sim::HardcopySettings settings) {
    auto source = sim::make_hardcopy(settings, 0);
    Bytes bytes(source->size());
    EXPECT_EQ(source->read(bytes), bytes.size());
    return write_file(name, bytes);
  }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      found.insert(entry.path().filename().string());
    return found;
  }

  ::harkopix::testing::TempDir temp_{"png_export"};
  const fs::path dir_ = temp_.path();
};

TEST_F(PngExportTest, EachHardcopySettingGivesTheSamePixelsAtTheSameDepth) {
  const struct {
    const char* name;
    sim::HardcopySettings settings;
    int bit_depth;
    int colour_type;
    std::size_t palette_entries;
  } kSettings[] = {
      {"HOR_HIRES", {sim::Orientation::kHorizontal, sim::BitmapForm::kHires}, 1, 0, 0},
      {"VERT_HIRES", {sim::Orientation::kVertical, sim::BitmapForm::kHires}, 1, 0, 0},
      {"HOR_SCREEN", {sim::Orientation::kHorizontal, sim::BitmapForm::kScreen}, 4, 3, 16},
      {"VERT_SCREEN", {sim::Orientation::kVertical, sim::BitmapForm::kScreen}, 4, 3, 16},
  };
  for (const auto& s : kSettings) {
    SCOPED_TRACE(s.name);
    const fs::path tiff = write_hardcopy(std::string(s.name) + ".TIF", s.settings);
    const std::string tiff_before = file_bytes(tiff);
    fs::path png;
    const Status status = write_png_beside(tiff, &png);
    ASSERT_TRUE(status.is_ok()) << status.message();
    EXPECT_EQ(png, dir_ / (std::string(s.name) + ".PNG"));
    expect_same_pixels(tiff, png);
    const PngFacts facts = png_facts(png);
    EXPECT_EQ(facts.bit_depth, s.bit_depth);
    EXPECT_EQ(facts.colour_type, s.colour_type);
    EXPECT_EQ(facts.palette_entries, s.palette_entries);
    EXPECT_EQ(facts.x_pixels_per_metre, 3937u);  // the scope's 100 dots per inch
    EXPECT_EQ(facts.y_pixels_per_metre, 3937u);
    EXPECT_TRUE(facts.ended);
    EXPECT_EQ(file_bytes(tiff), tiff_before);
  }
  EXPECT_EQ(names().size(), 8u) << "a temporary file was left";
}

// A TIFF made by libtiff in one of the forms a scope or another program may write.
struct TiffForm {
  const char* name;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint32_t width = 13;  // rows that end inside a byte
  std::uint32_t height = 7;
  const char* mode = "w";  // "wb": big-endian, "w8": BigTIFF
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t fill_order = FILLORDER_MSB2LSB;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  std::uint32_t rows_per_strip = 0;  // 0: one strip
  bool tiled = false;
  std::uint16_t resolution_unit = RESUNIT_NONE;
  float resolution = 0;  // 0: none
};

// Pixels of a pattern that differs in every row and column; palette entries are 8-bit colours.
bool make_tiff(const fs::path& path, const TiffForm& f) {
  TIFF* tiff = TIFFOpen(path.c_str(), f.mode);
  if (!tiff) return false;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, f.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, f.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, f.compression);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_FILLORDER, f.fill_order);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, f.orientation);
  if (f.samples == 2) {
    const std::uint16_t alpha = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  if (f.resolution > 0) {
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, f.resolution_unit);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, f.resolution);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, f.resolution);
  }
  std::vector<std::uint16_t> map;
  if (f.photometric == PHOTOMETRIC_PALETTE) {
    const std::size_t entries = std::size_t{1} << f.bits;
    for (std::size_t i = 0; i < 3 * entries; ++i)  // red, green and blue, each its own way
      map.push_back(static_cast<std::uint16_t>((i * (i / entries * 40 + 97) + 31) % 256 * 257));
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                 map.data() + 2 * entries);
  }
  const std::size_t row_bytes = (std::size_t{f.width} * f.bits * f.samples + 7) / 8;
  auto pattern = [&](std::uint32_t y) {
    Bytes row(row_bytes);
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<std::uint8_t>(i * 37 + std::size_t{y} * 101 + 11);
    return row;
  };
  bool ok = true;
  if (f.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    Bytes tile(static_cast<std::size_t>(TIFFTileSize(tiff)), 0x5A);
    ok = TIFFWriteTile(tiff, tile.data(), 0, 0, 0, 0) >= 0;
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, f.rows_per_strip ? f.rows_per_strip : f.height);
    for (std::uint32_t y = 0; y < f.height && ok; ++y) {
      Bytes row = pattern(y);
      ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
  }
  TIFFClose(tiff);
  return ok;
}

TEST_F(PngExportTest, OtherUncompressedFormsKeepTheirPixels) {
  const struct {
    TiffForm form;
    int bit_depth;
    int colour_type;
    std::uint32_t pixels_per_metre;
  } kForms[] = {
      {{.name = "min_is_black_1bit"}, 1, 0, 0},
      {{.name = "min_is_white_1bit_big_endian",
        .photometric = PHOTOMETRIC_MINISWHITE,
        .mode = "wb"},
       1,
       0,
       0},
      {{.name = "min_is_white_1bit_lsb_first",
        .photometric = PHOTOMETRIC_MINISWHITE,
        .fill_order = FILLORDER_LSB2MSB},
       1,
       0,
       0},
      {{.name = "min_is_white_8bit_strips",
        .photometric = PHOTOMETRIC_MINISWHITE,
        .bits = 8,
        .rows_per_strip = 3},
       8,
       0,
       0},
      {{.name = "grey_2bit_bigtiff", .bits = 2, .mode = "w8"}, 2, 0, 0},
      {{.name = "palette_2bit", .photometric = PHOTOMETRIC_PALETTE, .bits = 2}, 2, 3, 0},
      {{.name = "palette_8bit_per_cm",
        .photometric = PHOTOMETRIC_PALETTE,
        .bits = 8,
        .resolution_unit = RESUNIT_CENTIMETER,
        .resolution = 40},
       8,
       3,
       4000},
      {{.name = "rgb_8bit_300dpi",
        .photometric = PHOTOMETRIC_RGB,
        .bits = 8,
        .samples = 3,
        .resolution_unit = RESUNIT_INCH,
        .resolution = 300},
       8,
       2,
       11811},
  };
  for (const auto& c : kForms) {
    SCOPED_TRACE(c.form.name);
    const fs::path tiff = dir_ / (std::string(c.form.name) + ".tif");
    ASSERT_TRUE(make_tiff(tiff, c.form));
    fs::path png;
    const Status status = write_png_beside(tiff, &png);
    ASSERT_TRUE(status.is_ok()) << status.message();
    expect_same_pixels(tiff, png);
    const PngFacts facts = png_facts(png);
    EXPECT_EQ(facts.bit_depth, c.bit_depth);
    EXPECT_EQ(facts.colour_type, c.colour_type);
    EXPECT_EQ(facts.x_pixels_per_metre, c.pixels_per_metre);
    EXPECT_EQ(facts.y_pixels_per_metre, c.pixels_per_metre);
  }
}

// A TIFF refused: the reason in words, nothing new in the folder, the TIFF and an earlier PNG
// as they were.
TEST_F(PngExportTest, FormsItDoesNotConvertAreRefusedAndLeaveNoPng) {
  const struct {
    TiffForm form;
    const char* what;
  } kForms[] = {
      {{.name = "lzw", .compression = COMPRESSION_LZW}, "the TIFF is compressed (LZW)"},
      {{.name = "packbits", .compression = COMPRESSION_PACKBITS},
       "the TIFF is compressed (PackBits)"},
      {{.name = "tiled", .width = 32, .height = 32, .tiled = true}, "the TIFF is tiled"},
      {{.name = "grey_16bit", .bits = 16}, "the TIFF has 16 bits a sample"},
      {{.name = "rgb_4bit", .photometric = PHOTOMETRIC_RGB, .bits = 4, .samples = 3},
       "the RGB TIFF has 4 bits a sample"},
      {{.name = "cmyk", .photometric = PHOTOMETRIC_SEPARATED, .bits = 8, .samples = 4},
       "the TIFF's pixels are separated colour (CMYK)"},
      {{.name = "grey_alpha", .bits = 8, .samples = 2}, "the TIFF has 2 samples a pixel"},
      {{.name = "upside_down", .orientation = ORIENTATION_BOTLEFT},
       "the TIFF is turned or mirrored (orientation 4)"},
  };
  for (const auto& c : kForms) {
    SCOPED_TRACE(c.form.name);
    const fs::path tiff = dir_ / (std::string(c.form.name) + ".tif");
    ASSERT_TRUE(make_tiff(tiff, c.form));
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    const fs::path earlier_png = write_file(std::string(c.form.name) + ".png", earlier);
    const std::string tiff_before = file_bytes(tiff);
    const std::set<std::string> before = names();
    fs::path png;
    const Status status = write_png_beside(tiff, &png);
    EXPECT_EQ(status.code(), Status::Code::kInvalid);
    EXPECT_EQ(status.message(),
              "making a PNG: reading " + tiff.string() + ": " + c.what + kRefusalEnd);
    EXPECT_EQ(png, earlier_png);
    EXPECT_EQ(file_bytes(png), "earlier");
    EXPECT_EQ(file_bytes(tiff), tiff_before);
    EXPECT_EQ(names(), before);
  }
}

TEST_F(PngExportTest, FilesThatAreNoTiffOrAreCutShortAreReportedAndLeaveNoPng) {
  const fs::path whole = write_hardcopy("WHOLE.TIF", {});
  const std::string bytes = file_bytes(whole);
  const auto cut_to = [&](const std::string& name, std::size_t size) {
    return write_file(name, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)));
  };
  const struct {
    fs::path tiff;
    Status::Code code;
    std::string start;  // the message up to libtiff's or the system's own words
  } kCases[] = {
      {write_file("TEXT.TIF", {'h', 'e', 'l', 'l', 'o', '\n'}), Status::Code::kInvalid,
       "making a PNG: reading " + (dir_ / "TEXT.TIF").string() +
           ": not a TIFF file libtiff can read ("},
      {cut_to("HEADER.TIF", 100), Status::Code::kInvalid,
       "making a PNG: reading " + (dir_ / "HEADER.TIF").string() +
           ": not a TIFF file libtiff can read ("},
      {cut_to("STRIPS.TIF", bytes.size() - 1000), Status::Code::kIoError,
       "making a PNG: reading " + (dir_ / "STRIPS.TIF").string() + ": row "},
      {dir_ / "MISSING.TIF", Status::Code::kNotFound,
       "making a PNG: reading " + (dir_ / "MISSING.TIF").string() + ": No such file or directory"},
      {dir_, Status::Code::kInvalid,
       "making a PNG: reading " + dir_.string() + ": not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tiff.string());
    const std::set<std::string> before = names();
    fs::path png;
    const Status status = write_png_beside(c.tiff, &png);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message().substr(0, c.start.size()), c.start) << status.message();
    EXPECT_EQ(names(), before);
  }
}

TEST_F(PngExportTest, AnEarlierPngIsReplacedWhole) {
  const fs::path tiff = write_hardcopy("SCOPE1.TIF", {});
  write_file("SCOPE1.PNG", Bytes(100000, 'x'));  // longer than the new PNG
  fs::path png;
  ASSERT_TRUE(write_png_beside(tiff, &png).is_ok());
  expect_same_pixels(tiff, png);
  EXPECT_EQ(names(), (std::set<std::string>{"SCOPE1.PNG", "SCOPE1.TIF"}));
}

TEST_F(PngExportTest, APngThatCannotBeWrittenLeavesNothingAndSaysWhy) {
  const fs::path tiff = write_hardcopy("SCOPE1.TIF", {});
  const std::string tiff_before = file_bytes(tiff);

  // Its name taken by a directory: refused before anything is written.
  fs::create_directory(dir_ / "SCOPE1.PNG");
  fs::path png;
  Status status = write_png_beside(tiff, &png);
  EXPECT_EQ(status.message(), "making a PNG: saving " + (dir_ / "SCOPE1.PNG").string() +
                                  ": that is a directory, not a regular file, and only a regular "
                                  "file is replaced; give another name");
  EXPECT_EQ(names(), (std::set<std::string>{"SCOPE1.PNG", "SCOPE1.TIF"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "SCOPE1.PNG"));
  fs::remove(dir_ / "SCOPE1.PNG");

  // The file size limit reached part-way (in a child, where the limit is set): libpng's write
  // fails and its run ends at once.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string message = write_png_beside(tiff, &png).message();
    const ssize_t written = ::write(pipe_fds[1], message.data(), message.size());
    _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  EXPECT_EQ(message, "making a PNG: writing " + (dir_ / "SCOPE1.PNG").string() +
                         ": file too large: raise ulimit -f or save elsewhere");
  EXPECT_EQ(names(), (std::set<std::string>{"SCOPE1.TIF"}));
  EXPECT_EQ(file_bytes(tiff), tiff_before);
}

// A TIFF of a few hundred bytes whose header claims any size: 8-bit grey, one strip of 16 bytes.
Bytes claimed_size_tiff(std::uint32_t width, std::uint32_t height) {
  using namespace ::harkopix::testing;
  TiffBuilder b(false);
  b.first_ifd(8);
  b.ifd(8,
        {{kWidth, kLong, {width}},
         {257, kLong, {height}},
         {258, kShort, {8}},
         {259, kShort, {1}},
         {262, kShort, {1}},
         {kStripOffsets, kLong, {200}},
         {277, kShort, {1}},
         {278, kLong, {height}},
         {kStripByteCounts, kLong, {16}}},
        180);
  return b.bytes(216);
}

// An image larger than the bound either way is refused from its header, before a row is asked
// for (a width of 2^32-1 would have taken 4 GB), with its size in the message; at the bound it
// is made.
TEST_F(PngExportTest, AnImageLargerThanTheBoundIsRefusedBeforeAnyRowIsAllocated) {
  const struct {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
  } kCases[] = {
      {"WIDE.TIF", 4294967295u, 8},
      {"TALL.TIF", 8, 4294967295u},
      {"JUST.TIF", 16385, 1},
      {"MILLION.TIF", 1000001, 1},  // past libpng's own limit too: ours speaks first
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path tiff = write_file(c.name, claimed_size_tiff(c.width, c.height));
    const std::set<std::string> before = names();
    fs::path png;
    const Status status = write_png_beside(tiff, &png);
    EXPECT_EQ(status.code(), Status::Code::kInvalid);
    EXPECT_EQ(status.message(), "making a PNG: reading " + tiff.string() + ": the TIFF is " +
                                    std::to_string(c.width) + " x " + std::to_string(c.height) +
                                    " pixels, larger than the 16384 x 16384 a PNG is made of (a "
                                    "scope's screen is far smaller): the file may be damaged; "
                                    "convert it with another tool if it is not");
    EXPECT_EQ(names(), before);
  }
  const fs::path widest = dir_ / "widest.tif";
  ASSERT_TRUE(make_tiff(widest, {.name = "widest", .width = TiffDecoder::kMaxSide, .height = 2}));
  fs::path png;
  ASSERT_TRUE(write_png_beside(widest, &png).is_ok());
  expect_same_pixels(widest, png);
}

// Memory that runs out part-way fails the PNG with words, never by an exception or a signal, and
// leaves no part of it. In a child: the address space is limited, filled with small blocks, and
// some of them given back, so that the memory left runs out at a different step in each case.
// AddressSanitizer's shadow memory cannot live under such a limit: that build skips it.
TEST_F(PngExportTest, MemoryThatRunsOutFailsThePngAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not go with AddressSanitizer";
#else
  const fs::path tiff = dir_ / "wide.tif";
  ASSERT_TRUE(make_tiff(tiff, {.name = "wide",
                               .photometric = PHOTOMETRIC_RGB,
                               .bits = 8,
                               .samples = 3,
                               .width = TiffDecoder::kMaxSide,
                               .height = 4}));
  std::set<std::string> messages;
  for (const std::size_t kept_back : {2u << 10, 4u << 10, 8u << 10, 16u << 10, 32u << 10, 64u << 10,
                                      256u << 10, 1u << 20, 8u << 20}) {
    SCOPED_TRACE(kept_back);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      std::size_t pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t held = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
      const rlimit limit{held + (64u << 20), held + (64u << 20)};
      setrlimit(RLIMIT_AS, &limit);
      // Every block the limit allows, then the last `kept_back` bytes of them given back.
      constexpr std::size_t kBlock = 1024;
      std::vector<void*> blocks;
      blocks.reserve((64u << 20) / kBlock);
      for (void* p; (p = std::malloc(kBlock)) != nullptr;) blocks.push_back(p);
      for (std::size_t i = 0; i < kept_back / kBlock && !blocks.empty(); ++i) {
        std::free(blocks.back());
        blocks.pop_back();
      }
      fs::path png;
      Status status;
      bool escaped = false;
      try {
        status = write_png_beside(tiff, &png);
      } catch (const std::bad_alloc&) {
        escaped = true;
      }
      for (void* p : blocks) std::free(p);  // the report needs memory of its own
      const std::string message = escaped ? "escaped" : status.is_ok() ? "ok" : status.message();
      const ssize_t written = ::write(pipe_fds[1], message.data(), message.size());
      _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      message.append(buffer, n);
    ::close(pipe_fds[0]);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
    messages.insert(message);
    if (message == "ok") {
      EXPECT_EQ(names(), (std::set<std::string>{"wide.png", "wide.tif"}));
      fs::remove(dir_ / "wide.png");
      continue;
    }
    EXPECT_EQ(message.rfind("making a PNG: ", 0), 0u) << message;
    EXPECT_EQ(names(), (std::set<std::string>{"wide.tif"})) << message;
  }
  // Among the failures, one of a memory the program itself asked for.
  EXPECT_EQ(messages.count("making a PNG: writing " + (dir_ / "wide.png").string() +
                           ": out of memory; free some, or raise the limit (ulimit -v), and try "
                           "again"),
            1u);
#endif
}

}  // namespace
}  // namespace harkopix::workflow
