#include "sim/hardcopy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "sim/scope_display.h"
#include "sim/tiff_writer.h"

namespace harkopix::sim {
namespace {

constexpr char kSoftware[] = "HARKOPIX simulated 11801B";
constexpr std::uint32_t kDotsPerInch = 100;

// FORM:SCREEN: a 16-entry palette (4 bits a pixel), the inks first, the rest unused.
constexpr std::uint16_t kPaletteBits = 4;
struct Rgb {
  std::uint8_t r, g, b;
};
constexpr std::array<Rgb, kInkCount> kScreenColours = {{
    {0, 0, 0},        // background
    {110, 110, 110},  // graticule
    {235, 235, 235},  // text
    {255, 220, 0},    // trace 1: yellow
    {0, 200, 255},    // trace 2: cyan
    {255, 80, 200},   // trace 3: magenta
    {0, 220, 80},     // marker: green
}};

TiffImage describe(const HardcopySettings& settings) {
  TiffImage image;
  const bool vertical = settings.orientation == Orientation::kVertical;
  image.width = vertical ? kDisplayHeight : kDisplayWidth;
  image.height = vertical ? kDisplayWidth : kDisplayHeight;
  image.dots_per_inch = kDotsPerInch;
  image.software = kSoftware;
  if (settings.form == BitmapForm::kHires) {
    // Printed: black ink (1) on white paper (0).
    image.bits_per_sample = 1;
    image.photometric = tiff::kPhotometricWhiteIsZero;
  } else {
    image.bits_per_sample = kPaletteBits;
    image.photometric = tiff::kPhotometricPalette;
    const std::size_t entries = std::size_t{1} << kPaletteBits;
    image.color_map.assign(3 * entries, 0);
    for (std::size_t i = 0; i < kScreenColours.size(); ++i) {
      image.color_map[i] = static_cast<std::uint16_t>(kScreenColours[i].r * 257);
      image.color_map[entries + i] = static_cast<std::uint16_t>(kScreenColours[i].g * 257);
      image.color_map[2 * entries + i] = static_cast<std::uint16_t>(kScreenColours[i].b * 257);
    }
  }
  return image;
}

// The display is drawn once per process: it is the same every time, and drawing it takes longer
// than sending a small hardcopy.
const FrameBuffer& display() {
  static const FrameBuffer drawn = render_scope_display();
  return drawn;
}

// Streams head, padding and rows; only the display and one encoded row are held, whatever
// the padding.
class TiffHardcopy : public HardcopySource {
 public:
  TiffHardcopy(const HardcopySettings& settings, std::uint64_t pad_to)
      : settings_(settings),
        image_(describe(settings)),
        layout_(image_, pad_to),
        display_(display()),
        row_(layout_.row_bytes()) {}

  std::uint64_t size() const override { return layout_.size(); }

  std::size_t read(std::span<std::uint8_t> out) override {
    const auto& head = layout_.head();
    const std::uint64_t strips_end = layout_.strips_offset() + layout_.image_bytes();
    std::size_t done = 0;
    while (done < out.size() && pos_ < layout_.size()) {
      const std::span<std::uint8_t> dst = out.subspan(done);
      std::size_t n;
      if (pos_ < head.size()) {
        n = take(dst, head.size() - pos_);
        std::memcpy(dst.data(), head.data() + pos_, n);
      } else if (pos_ < layout_.strips_offset()) {
        n = take(dst, layout_.strips_offset() - pos_);
        std::memset(dst.data(), 0, n);
      } else if (pos_ < strips_end) {
        const std::uint64_t at = pos_ - layout_.strips_offset();
        encode_row(static_cast<std::uint32_t>(at / layout_.row_bytes()));
        const std::size_t column = static_cast<std::size_t>(at % layout_.row_bytes());
        n = take(dst, row_.size() - column);
        std::memcpy(dst.data(), row_.data() + column, n);
      } else {
        n = take(dst, layout_.size() - pos_);
        std::memset(dst.data(), 0, n);
      }
      pos_ += n;
      done += n;
    }
    return done;
  }

 private:
  static std::size_t take(std::span<std::uint8_t> dst, std::uint64_t available) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), available));
  }

  // The ink at (x, y) of the hardcopy: DIR:VERT is the display turned a quarter clockwise.
  Ink ink_at(std::uint32_t x, std::uint32_t y) const {
    if (settings_.orientation == Orientation::kVertical)
      return display_.at(static_cast<int>(y), kDisplayHeight - 1 - static_cast<int>(x));
    return display_.at(static_cast<int>(x), static_cast<int>(y));
  }

  void encode_row(std::uint32_t y) {
    if (y == row_index_) return;
    row_index_ = y;
    std::fill(row_.begin(), row_.end(), 0);
    const unsigned bits = image_.bits_per_sample;
    for (std::uint32_t x = 0; x < image_.width; ++x) {
      const Ink ink = ink_at(x, y);
      const unsigned value =
          bits == 1 ? (ink == Ink::kBackground ? 0u : 1u) : static_cast<unsigned>(ink);
      const std::size_t bit = std::size_t{x} * bits;
      // The first pixel sits in the high bits of a byte.
      row_[bit / 8] |= static_cast<std::uint8_t>(value << (8 - bits - bit % 8));
    }
  }

  HardcopySettings settings_;
  TiffImage image_;
  TiffLayout layout_;
  const FrameBuffer& display_;
  std::vector<std::uint8_t> row_;
  std::uint32_t row_index_ = UINT32_MAX;  // the row held in row_, none yet
  std::uint64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<HardcopySource> make_hardcopy(const HardcopySettings& settings,
                                              std::uint64_t pad_to) {
  return std::make_unique<TiffHardcopy>(settings, pad_to);
}

}  // namespace harkopix::sim
