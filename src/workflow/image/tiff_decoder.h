// TiffDecoder: a stored TIFF read back through libtiff, one row at a time, in the forms another
// image format can hold pixel for pixel: bilevel and grey (1, 2, 4 or 8 bits a pixel), palette
// colour (1 to 8 bits with its colour map) and 8-bit RGB, uncompressed, in strips, top row
// first, as the scope sends its hardcopies. A file in any other form (compressed, tiled, 16 bits
// a sample, CMYK, turned, ...) is refused when it is opened, with what it is. The first image
// of a file with several is the one read. libtiff's own messages go into the Status, never to
// standard error. The decoder owns the open file and never writes to it; not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"

struct tiff;  // libtiff's TIFF

namespace harkopix::workflow {

struct TiffPixels {
  enum class Kind {
    kGrey,     // one sample a pixel; min_is_white says which end is white
    kPalette,  // one index a pixel into `palette`
    kRgb,      // red, green and blue of 8 bits each
  };
  Kind kind = Kind::kGrey;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bits = 1;               // per sample: 1, 2, 4 or 8 (kRgb: 8)
  bool min_is_white = false;  // kGrey: 0 is white (TIFF's WhiteIsZero)
  // kPalette: 2^bits colours of 8 bits a component (the TIFF map's 16 bits scaled down).
  std::vector<std::array<std::uint8_t, 3>> palette;
  // Dots per inch across and down, 0 when the file does not tell them in inches or centimetres.
  double x_dpi = 0;
  double y_dpi = 0;
};

class TiffDecoder {
 public:
  // The longest side of an image converted, in pixels. An 11K/CSA screen is well under 1024 a
  // side; 16384 leaves room for any instrument's hardcopy while keeping a row (48 KiB of RGB)
  // and libpng's row buffers small, whatever a damaged or hostile header claims (a width of
  // 2^32-1 in a file of 186 bytes would otherwise ask for gigabytes before a pixel is read).
  static constexpr std::uint32_t kMaxSide = 16384;

  ~TiffDecoder();
  TiffDecoder(const TiffDecoder&) = delete;
  TiffDecoder& operator=(const TiffDecoder&) = delete;

  // Opens `path` (a regular file) and describes its first image. On failure *decoder is left
  // untouched and the Status says why with "reading PATH" as its context: kNotFound and the
  // other errno codes when it cannot be opened, kInvalid for a file libtiff cannot read or
  // one in a form this decoder does not convert, or larger than kMaxSide either way. Nothing is
  // allocated for its pixels before the size is checked.
  static Status open(const std::filesystem::path& path, std::unique_ptr<TiffDecoder>* decoder);

  const TiffPixels& pixels() const { return pixels_; }
  // Bytes of one row: samples packed from the high bits of each byte, a row ending on a whole
  // byte, as both TIFF and PNG keep them.
  std::size_t row_bytes() const { return row_bytes_; }
  // Row `y` (0 is the top) into `row`, which holds row_bytes(). A file cut short or damaged
  // since it was opened gives kIoError with libtiff's words.
  Status read_row(std::uint32_t y, std::span<std::uint8_t> row);

 private:
  TiffDecoder() = default;
  Status describe();
  Status refuse(const std::string& what) const;

  ::tiff* tiff_ = nullptr;
  std::string path_;
  std::string libtiff_error_;  // the first error libtiff reported, kept by its handler
  TiffPixels pixels_;
  std::size_t row_bytes_ = 0;
};

}  // namespace harkopix::workflow
