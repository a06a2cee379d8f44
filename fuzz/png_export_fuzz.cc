// Fuzz target for the PNG made of a stored hardcopy (workflow/image/png_export.h) and the TIFF
// decoding behind it (workflow/image/tiff_decoder.h). The input is the stored file: it is
// written to a directory of this process's own (on /dev/shm when there is one, so that the
// export's fsync costs nothing), removed at the end. What holds:
//  - the TIFF is only read: its bytes are the same after;
//  - a file the decoder refuses makes no PNG; a failed export leaves nothing in the directory
//    but the TIFF (no PNG, no temporary file) and says why under "making a PNG";
//  - a PNG made, read back by libpng without any transform, has the TIFF's width and height,
//    its bits a sample, the colour type of its kind (with the same palette), and row for row
//    the TIFF's bytes (a min-is-white TIFF's inverted).
// The 4 GiB row of a TIFF 2^32-1 pixels wide is the export's own bound to find; here the
// export is only asked of images whose rows and pixels fit kMaxRowBytes and kMaxPixels, which
// also keeps each run short. libFuzzer's -malloc_limit_mb (run-fuzz sets it) catches any other
// allocation of that kind.
//
// Links the core (libtiff, libpng, the safe save).
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "workflow/image/png_export.h"
#include "workflow/image/tiff_decoder.h"

namespace {

namespace fs = std::filesystem;
using harkopix::Status;
using harkopix::workflow::TiffDecoder;
using harkopix::workflow::TiffPixels;

constexpr std::size_t kMaxRowBytes = std::size_t{1} << 16;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 20;

struct Directory {
  fs::path path;
  Directory() {
    std::error_code ec;
    const std::string base =
        fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string name = base + "/harkopix-png-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr);
    path = name;
  }
  ~Directory() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& directory() {
  static const Directory d;
  return d.path;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(directory())) names.push_back(e.path().filename());
  return names;
}

// The PNG as libpng reads it, untransformed: rows of packed samples.
struct Png {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  std::vector<png_color> palette;
  std::vector<std::vector<std::uint8_t>> rows;
};

struct Source {
  const std::string* bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  if (s->bytes->size() - s->at < n) png_error(png, "the PNG ends early");
  std::memcpy(out, s->bytes->data() + s->at, n);
  s->at += n;
}

void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Frames between the setjmp and libpng's longjmp hold nothing with a destructor to run:
// what outlives the jump is the caller's.
bool read_with_libpng(png_structp png, png_infop info, Png* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &out->width, &out->height, &out->bit_depth, &out->colour_type, &interlace,
               nullptr, nullptr);
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) == PNG_INFO_PLTE)
    out->palette.assign(colours, colours + count);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  out->rows.resize(out->height);
  for (auto& row : out->rows) {
    row.resize(row_bytes);
    png_read_row(png, row.data(), nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

bool read_png(const std::string& bytes, Png* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  FUZZ_CHECK(info != nullptr);
  Source source{&bytes};
  png_set_read_fn(png, &source, read_bytes);
  const bool ok = read_with_libpng(png, info, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

int colour_type_of(TiffPixels::Kind kind) {
  switch (kind) {
    case TiffPixels::Kind::kGrey:
      return PNG_COLOR_TYPE_GRAY;
    case TiffPixels::Kind::kPalette:
      return PNG_COLOR_TYPE_PALETTE;
    case TiffPixels::Kind::kRgb:
      return PNG_COLOR_TYPE_RGB;
  }
  return -1;
}

void check_png(TiffDecoder& tiff, const fs::path& png_path) {
  const TiffPixels& p = tiff.pixels();
  Png png;
  FUZZ_CHECK(read_png(contents(png_path), &png));
  FUZZ_CHECK(png.width == p.width && png.height == p.height);
  FUZZ_CHECK(png.bit_depth == p.bits);
  FUZZ_CHECK(png.colour_type == colour_type_of(p.kind));
  if (p.kind == TiffPixels::Kind::kPalette) {
    FUZZ_CHECK(png.palette.size() == p.palette.size());
    for (std::size_t i = 0; i < png.palette.size(); ++i)
      FUZZ_CHECK(png.palette[i].red == p.palette[i][0] && png.palette[i].green == p.palette[i][1] &&
                 png.palette[i].blue == p.palette[i][2]);
  }
  const bool invert = p.kind == TiffPixels::Kind::kGrey && p.min_is_white;
  // The bits past the last pixel of a row are no pixel: PNG and TIFF may differ there.
  const std::uint64_t row_bits =
      std::uint64_t{p.width} * p.bits * (p.kind == TiffPixels::Kind::kRgb ? 3 : 1);
  const std::size_t whole = row_bits / 8;
  const unsigned rest = row_bits % 8;
  std::vector<std::uint8_t> row(tiff.row_bytes());
  for (std::uint32_t y = 0; y < p.height; ++y) {
    FUZZ_CHECK(tiff.read_row(y, row).is_ok());
    if (invert)
      for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(~b);
    const std::vector<std::uint8_t>& got = png.rows[y];
    FUZZ_CHECK(got.size() == row.size());
    FUZZ_CHECK(std::memcmp(got.data(), row.data(), whole) == 0);
    if (rest > 0) {
      const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
      FUZZ_CHECK((got[whole] & mask) == (row[whole] & mask));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const fs::path tiff_path = directory() / "S1.TIF";
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(tiff_path, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
    FUZZ_CHECK(out.good());
  }

  std::unique_ptr<TiffDecoder> tiff;
  const Status opened = TiffDecoder::open(tiff_path, &tiff);
  FUZZ_CHECK(opened.is_ok() == (tiff != nullptr));
  if (tiff) {
    const TiffPixels& p = tiff->pixels();
    FUZZ_CHECK(p.width > 0 && p.height > 0);
    FUZZ_CHECK(p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8);
    FUZZ_CHECK(p.kind != TiffPixels::Kind::kRgb || p.bits == 8);
    FUZZ_CHECK(p.kind != TiffPixels::Kind::kPalette || p.palette.size() == (1u << p.bits));
    if (tiff->row_bytes() > kMaxRowBytes || std::uint64_t{p.width} * p.height > kMaxPixels) {
      fs::remove(tiff_path);
      return 0;
    }
  }

  fs::path png_path;
  const Status s = harkopix::workflow::write_png_beside(tiff_path, &png_path);
  FUZZ_CHECK(png_path == directory() / "S1.PNG");
  FUZZ_CHECK(contents(tiff_path) == input);
  if (!tiff) FUZZ_CHECK(!s.is_ok());
  if (s.is_ok()) {
    FUZZ_CHECK(entries().size() == 2);
    check_png(*tiff, png_path);
  } else {
    FUZZ_CHECK(s.message().starts_with("making a PNG"));
    FUZZ_CHECK(entries() == std::vector<std::string>{"S1.TIF"});
  }
  std::error_code ec;
  fs::remove(png_path, ec);
  fs::remove(tiff_path, ec);
  return 0;
}
