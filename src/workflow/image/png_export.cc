#include "workflow/image/png_export.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii_case.h"
#include "base/atomic_file.h"
#include "base/version.h"
#include "workflow/image/image_format.h"
#include "workflow/image/tiff_decoder.h"

namespace harkopix::workflow {
namespace {

constexpr const char* kMaking = "making a PNG";

// What goes into the PNG's header chunks.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 1;
  int colour_type = PNG_COLOR_TYPE_GRAY;
  std::vector<png_color> palette;
  std::uint32_t x_pixels_per_metre = 0;  // 0: no pHYs chunk
  std::uint32_t y_pixels_per_metre = 0;
};

PngHeader header_for(const TiffPixels& pixels) {
  PngHeader h;
  h.width = pixels.width;
  h.height = pixels.height;
  h.bit_depth = pixels.bits;
  switch (pixels.kind) {
    case TiffPixels::Kind::kGrey:
      h.colour_type = PNG_COLOR_TYPE_GRAY;
      break;
    case TiffPixels::Kind::kPalette:
      h.colour_type = PNG_COLOR_TYPE_PALETTE;
      for (const auto& [r, g, b] : pixels.palette) h.palette.push_back(png_color{r, g, b});
      break;
    case TiffPixels::Kind::kRgb:
      h.colour_type = PNG_COLOR_TYPE_RGB;
      break;
  }
  if (pixels.x_dpi > 0 && pixels.y_dpi > 0) {
    constexpr double kMetresPerInch = 0.0254;
    h.x_pixels_per_metre = static_cast<std::uint32_t>(std::lround(pixels.x_dpi / kMetresPerInch));
    h.y_pixels_per_metre = static_cast<std::uint32_t>(std::lround(pixels.y_dpi / kMetresPerInch));
  }
  return h;
}

// The PNG's rows from the TIFF's, one at a time, in one buffer.
class RowFeed {
 public:
  RowFeed(TiffDecoder& tiff, bool invert) : tiff_(tiff), invert_(invert), row_(tiff.row_bytes()) {}

  // Row `y` as the PNG holds it, or nullptr when it could not be read (status() says why).
  png_bytep next(std::uint32_t y) {
    status_ = tiff_.read_row(y, row_);
    if (!status_.is_ok()) return nullptr;
    // Every sample of 1, 2, 4 or 8 bits turns into its opposite at once.
    if (invert_)
      for (std::uint8_t& byte : row_) byte = static_cast<std::uint8_t>(~byte);
    return row_.data();
  }
  const Status& status() const { return status_; }

 private:
  TiffDecoder& tiff_;
  const bool invert_;
  std::vector<std::uint8_t> row_;
  Status status_;
};

// Where libpng's bytes and failures go. libpng leaves a failing call by a longjmp to the setjmp
// in write_with_libpng(), past every frame in between: those frames hold nothing with a
// destructor, and what must outlive the jump lives here, in the caller's frame.
struct PngSink {
  AtomicFile* file = nullptr;
  Status write_failure;        // the file's own words, when a write failed
  bool out_of_memory = false;  // a write failed for want of memory, which no Status could hold
  char libpng_error[256] = {};
  char libpng_warning[256] = {};  // the first; libpng warns of what its error then sums up
};

bool write_to_file(PngSink* sink, png_bytep data, std::size_t size) {
  Status s = sink->file->write(data, size);
  if (s.is_ok()) return true;
  sink->write_failure = std::move(s);
  return false;
}

// No exception may leave a callback through libpng's C frames: a failure is libpng's error.
void on_png_write(png_structp png, png_bytep data, std::size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool written = false;
  try {
    written = write_to_file(sink, data, size);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
  }
  if (!written) png_error(png, "the file could not be written");
}

void on_png_flush(png_structp) {}  // the commit flushes the file to disk

void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->libpng_error, sizeof sink->libpng_error, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink->libpng_warning[0] == '\0')
    std::snprintf(sink->libpng_warning, sizeof sink->libpng_warning, "%s", message);
}

// The text chunks, as printable ASCII (a byte outside it, a control byte too, becomes '?'), so
// that every reader shows them as they are: tEXt holds Latin-1, and a scope's reply may hold
// anything.
std::string shown_safely(std::string_view text) {
  std::string shown(text);
  for (char& c : shown)
    if (c < ' ' || c > '~') c = '?';
  return shown;
}

// "Fri, 25 Dec 2026 09:46:20 GMT" (RFC 1123), as PNG's Creation Time suggests, in any locale.
std::string rfc1123_time(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

// The keywords and their texts; what the chunks point into lives here, outside the frame of
// the libpng calls.
struct PngTexts {
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<png_text> chunks;

  explicit PngTexts(const HardcopyFacts* facts) {
    entries.emplace_back("Software", "harkopix " + std::string(kVersion));
    if (facts) {
      entries.emplace_back("Creation Time",
                           rfc1123_time(facts->created != 0 ? facts->created : std::time(nullptr)));
      if (!facts->source.empty()) entries.emplace_back("Source", shown_safely(facts->source));
      if (!facts->description.empty())
        entries.emplace_back("Description", shown_safely(facts->description));
    }
    for (auto& [key, text] : entries) {
      png_text chunk{};
      chunk.compression = PNG_TEXT_COMPRESSION_NONE;
      chunk.key = key.data();
      chunk.text = text.data();
      chunk.text_length = text.size();
      chunks.push_back(chunk);
    }
  }
};

// Every libpng call for one PNG. A failure inside libpng comes back here by longjmp, so this
// frame holds plain values only. False when libpng gave up or a row could not be read.
bool write_with_libpng(png_structp png, png_infop info, const PngHeader& header, PngTexts* texts,
                       RowFeed* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, header.width, header.height, header.bit_depth, header.colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!header.palette.empty())
    png_set_PLTE(png, info, header.palette.data(), static_cast<int>(header.palette.size()));
  if (header.x_pixels_per_metre > 0)
    png_set_pHYs(png, info, header.x_pixels_per_metre, header.y_pixels_per_metre,
                 PNG_RESOLUTION_METER);
  png_set_text(png, info, texts->chunks.data(), static_cast<int>(texts->chunks.size()));
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < header.height; ++y) {
    png_bytep row = rows->next(y);
    if (!row) return false;
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

std::filesystem::path png_path_beside(const std::filesystem::path& tiff_path) {
  const std::string extension = tiff_path.extension().string();
  const std::string upper = ascii_upper(extension);
  std::filesystem::path png = tiff_path;
  if (upper == kTiffExtension || upper == kTiffLongExtension) {
    png.replace_extension(extension == upper ? std::string(kPngExtension)
                                             : ascii_lower(std::string(kPngExtension)));
  } else {
    png += ascii_lower(std::string(kPngExtension));
  }
  return png;
}

namespace {

Status write_png(const std::filesystem::path& tiff_path, const std::filesystem::path& png_name,
                 BesideName name, const HardcopyFacts* facts) {
  const std::string writing = "writing " + png_name.string();

  std::unique_ptr<TiffDecoder> tiff;
  Status s = TiffDecoder::open(tiff_path, &tiff);
  if (!s.is_ok()) return s.within(kMaking);
  const PngHeader header = header_for(tiff->pixels());
  RowFeed rows(*tiff,
               tiff->pixels().kind == TiffPixels::Kind::kGrey && tiff->pixels().min_is_white);

  PngTexts texts(facts);

  AtomicFile file;
  s = name == BesideName::kNew ? file.create(png_name) : file.create_replacing(png_name);
  if (!s.is_ok()) return s.within(kMaking);
  PngSink sink;
  sink.file = &file;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return Status::no_space(writing, "out of memory").within(kMaking);
  }
  png_set_write_fn(png, &sink, on_png_write, on_png_flush);
  bool written = false;
  try {
    written = write_with_libpng(png, info, header, &texts, &rows);
  } catch (const std::bad_alloc&) {
    sink.out_of_memory = true;  // a row's words; libpng's structures go first
  }
  png_destroy_write_struct(&png, &info);
  if (sink.out_of_memory) throw std::bad_alloc();
  if (!written) {
    if (!rows.status().is_ok()) return rows.status().within(kMaking);
    if (!sink.write_failure.is_ok()) return sink.write_failure.within(kMaking);
    std::string words = std::string("libpng refused it: ") + sink.libpng_error;
    if (sink.libpng_warning[0] != '\0') words += std::string(" (") + sink.libpng_warning + ")";
    return Status::invalid(writing, words).within(kMaking);
  }
  s = name == BesideName::kNew ? file.commit_if_free() : file.commit();
  if (!s.is_ok()) return s.within(kMaking);
  return Status::ok();
}

}  // namespace

Status write_png_beside(const std::filesystem::path& tiff_path, std::filesystem::path* png_path,
                        BesideName name, const HardcopyFacts* facts) {
  *png_path = png_path_beside(tiff_path);
  // Memory that runs out on the way (a limit set with ulimit -v) fails the PNG alone; the
  // temporary file went with the frames the exception left. The words are made first, so that
  // telling it needs no memory.
  Status out_of_memory = Status::no_space("writing " + png_path->string(),
                                          "out of memory; free some, or raise the limit "
                                          "(ulimit -v), and try again")
                             .within(kMaking);
  try {
    return write_png(tiff_path, *png_path, name, facts);
  } catch (const std::bad_alloc&) {
    return out_of_memory;
  }
}

}  // namespace harkopix::workflow
