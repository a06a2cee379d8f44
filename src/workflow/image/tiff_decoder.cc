/*
 * Opens a TIFF through libtiff, accepts it only in a form whose rows can be handed on unchanged,
 * and then reads it row by row. open() ties libtiff's errors to the decoder's own string and has
 * describe() check the fields and fill pixels_ and row_bytes_; the caller gets a decoder only when
 * all of this succeeded. read_row() takes its bounds from those two members. The error string is
 * shared: the callback fills it, and open() and read_row() quote it.
 */
#include "workflow/image/tiff_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "base/posix_error.h"

namespace harkopix::workflow {
namespace {

// libtiff's errors, kept (the first one) instead of printed; warnings are dropped. Returning 1
// keeps libtiff's global handlers, which print to standard error, out of it.
int on_libtiff_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
  auto* first = static_cast<std::string*>(user_data);
  if (first->empty()) {
    char text[512];
    // Longer messages are cut to 511 characters and the closing null.
    std::vsnprintf(text, sizeof text, format, args);
    *first = text;
  }
  return 1;
}

int on_libtiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::string photometric_name(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MASK:
      return "a transparency mask";
    case PHOTOMETRIC_SEPARATED:
      return "separated colour (CMYK)";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "CIE L*a*b*";
    default:
      return "photometric interpretation " + std::to_string(photometric);
  }
}

std::string compression_name(std::uint16_t compression) {
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  // libtiff gives null for a scheme it does not know, so the number is shown instead.
  if (codec && codec->name) return codec->name;
  return "scheme " + std::to_string(compression);
}

// TIFF colour maps hold 16 bits a component; 0 to 65535 becomes 0 to 255, rounded.
std::uint8_t to_8_bits(std::uint16_t v) {
  // Adding 32767, half the divisor, rounds to the nearest: 128 gives 65407 / 65535 = 0 and 129
  // gives 65662 / 65535 = 1. The largest sum, 16744192, fits in 32 bits.
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
}

double to_dpi(float resolution, std::uint16_t unit) {
  // Written as a negation so that NaN, too, counts as no resolution.
  if (!(resolution > 0)) return 0;
  if (unit == RESUNIT_INCH) return resolution;
  // 100 pixels a centimetre are 254 an inch. Any other unit gives only a ratio, so 0 is returned
  // for it.
  if (unit == RESUNIT_CENTIMETER) return resolution * 2.54;
  return 0;
}

}  // namespace

TiffDecoder::~TiffDecoder() {
  // This closes the file descriptor as well. The handle is null when open() failed before libtiff
  // took the file.
  if (tiff_) TIFFClose(tiff_);
}

Status TiffDecoder::open(const std::filesystem::path& path, std::unique_ptr<TiffDecoder>* decoder) {
  const std::string context = "reading " + path.string();
  // O_NONBLOCK: a FIFO under the name must not hold the open; the kind is looked at next.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return posix_error(context);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Made before the close, which could change the errno it reads.
    Status s = posix_error(context);
    ::close(fd);
    return s;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::invalid(context, "not a regular file");
  }

  std::unique_ptr<TiffDecoder> d(new TiffDecoder());
  d->path_ = path.string();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) {
    ::close(fd);
    return Status::no_space(context, "out of memory");
  }
  // The callback keeps this address for as long as the TIFF is open. It stays good when the
  // unique_ptr is moved to the caller, because the decoder itself does not move.
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_libtiff_error, &d->libtiff_error_);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_libtiff_warning, nullptr);
  // "m": read(), not a map, so that a file cut short under us is an error, not SIGBUS.
  d->tiff_ = TIFFFdOpenExt(fd, d->path_.c_str(), "rm", options);
  // The open TIFF has its own copy of the handlers, so the options can go whether or not the open
  // worked.
  TIFFOpenOptionsFree(options);
  if (!d->tiff_) {
    ::close(fd);  // libtiff closes it only once it was opened
    return Status::invalid(context, "not a TIFF file libtiff can read (" + d->libtiff_error_ + ")");
  }
  Status s = d->describe();
  // From here the decoder owns the descriptor: its destructor closes both, and *decoder is left
  // untouched.
  if (!s.is_ok()) return s;
  *decoder = std::move(d);
  return Status::ok();
}

// Gives the refusals of a form their common ending; `what` is the clause that names the obstacle.
Status TiffDecoder::refuse(const std::string& what) const {
  return Status::invalid("reading " + path_,
                         what +
                             "; a PNG is made only of an uncompressed TIFF in strips (grey or "
                             "palette colour of 1 to 8 bits, or 8-bit RGB, as 11K/CSA scopes "
                             "send them): convert this one with another tool");
}

// Nothing is stored in the decoder until every check has passed. The order matters: the colour map
// is sized by a bit count already checked, and the row size is computed from a width already
// bounded.
Status TiffDecoder::describe() {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG,
                orientation = ORIENTATION_TOPLEFT, format = SAMPLEFORMAT_UINT, photometric = 0;
  // A missing width or height leaves the 0 set above, which is refused below as no pixels.
  TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &format);
  // The photometric field has no default in TIFF, so its absence is remembered and refused instead
  // of being taken for 0, which means min-is-white.
  const bool has_photometric = TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric) == 1;

  if (compression != COMPRESSION_NONE)
    return refuse("the TIFF is compressed (" + compression_name(compression) + ")");
  if (TIFFIsTiled(tiff_)) return refuse("the TIFF is tiled");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
    return refuse("the TIFF has " + std::to_string(bits) + " bits a sample");
  if (format != SAMPLEFORMAT_UINT) return refuse("the TIFF's samples are not unsigned numbers");
  if (width == 0 || height == 0) return refuse("the TIFF has no pixels");
  if (width > kMaxSide || height > kMaxSide)
    return Status::invalid("reading " + path_,
                           "the TIFF is " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels, larger than the " + std::to_string(kMaxSide) + " x " +
                               std::to_string(kMaxSide) +
                               " a PNG is made of (a scope's screen is far smaller): the file "
                               "may be damaged; convert it with another tool if it is not");
  // Rows are handed on in file order, so any other orientation would come out turned or mirrored.
  if (orientation != ORIENTATION_TOPLEFT)
    return refuse("the TIFF is turned or mirrored (orientation " + std::to_string(orientation) +
                  ")");
  if (!has_photometric) return refuse("the TIFF does not say how its pixels are coloured");

  TiffPixels p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  std::uint16_t wanted_samples = 1;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      p.kind = TiffPixels::Kind::kGrey;
      p.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
      break;
    case PHOTOMETRIC_PALETTE: {
      p.kind = TiffPixels::Kind::kPalette;
      // These will point into libtiff's own memory, so the colours are copied into the palette
      // below.
      std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      if (TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue) != 1)
        return refuse("the palette TIFF has no colour map");
      // A colour map has one entry for each value a sample can take: 4 bits give 16 entries, 8
      // bits give 256.
      p.palette.resize(std::size_t{1} << bits);
      for (std::size_t i = 0; i < p.palette.size(); ++i)
        p.palette[i] = {to_8_bits(red[i]), to_8_bits(green[i]), to_8_bits(blue[i])};
      break;
    }
    case PHOTOMETRIC_RGB:
      p.kind = TiffPixels::Kind::kRgb;
      wanted_samples = 3;
      if (bits != 8) return refuse("the RGB TIFF has " + std::to_string(bits) + " bits a sample");
      break;
    default:
      return refuse("the TIFF's pixels are " + photometric_name(photometric));
  }
  // This also refuses an alpha channel: RGB with one has 4 samples, grey with one has 2.
  if (samples != wanted_samples)
    return refuse("the TIFF has " + std::to_string(samples) + " samples a pixel");
  // With a single sample there is just one plane, so the field makes no difference.
  if (samples > 1 && planar != PLANARCONFIG_CONTIG)
    return refuse("the TIFF keeps its colour planes apart");

  float x_resolution = 0, y_resolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &x_resolution) == 1 &&
      TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &y_resolution) == 1) {
    p.x_dpi = to_dpi(x_resolution, unit);
    p.y_dpi = to_dpi(y_resolution, unit);
    // The two go together: one without the other would tell no usable pixel shape, so both are
    // dropped.
    if (p.x_dpi == 0 || p.y_dpi == 0) p.x_dpi = p.y_dpi = 0;
  }

  const std::uint64_t row_bits = std::uint64_t{width} * bits * samples;
  // Rows are padded to whole bytes: 640 pixels of 1 bit take 80 bytes, 641 take 81.
  const std::uint64_t row_bytes = (row_bits + 7) / 8;
  // libtiff writes a scanline of its own reckoning into the caller's buffer, which is sized by
  // row_bytes_. Were the two to differ, it could write past the end or leave part of the row
  // unfilled.
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff_)) != row_bytes)
    return refuse("the TIFF's rows are not laid out as its fields say");
  pixels_ = std::move(p);
  row_bytes_ = static_cast<std::size_t>(row_bytes);
  return Status::ok();
}

Status TiffDecoder::read_row(std::uint32_t y, std::span<std::uint8_t> row) {
  const std::string context = "reading " + path_;
  // libtiff is not told how large the buffer is, so its size has to be checked here. A larger one
  // is accepted, and only its first row_bytes_ bytes are filled.
  if (y >= pixels_.height || row.size() < row_bytes_)
    return Status::internal(context, "row " + std::to_string(y) + " asked for wrongly");
  // The callback keeps only the first error, so an older one would otherwise be quoted for this
  // row.
  libtiff_error_.clear();
  if (TIFFReadScanline(tiff_, row.data(), y, 0) < 0)
    return Status::io_error(context, "row " + std::to_string(y) + " could not be read (" +
                                         libtiff_error_ + "); the file may have been cut short");
  return Status::ok();
}

}  // namespace harkopix::workflow
