// Lays out the head of an uncompressed baseline TIFF: the 8-byte header, one IFD and the
// tags' out-of-line data, all before the image strips, so that the first bytes of a stream
// already tell its whole size. Optional padding sits between the head and the strips, where
// readers never look. The pixels themselves are the caller's to stream. Plain values;
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/tiff_format.h"

namespace harkopix::sim {

struct TiffImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits_per_sample = 1;  // 1, 4 or 8; rows are padded to whole bytes
  std::uint16_t photometric = tiff::kPhotometricWhiteIsZero;
  // For kPhotometricPalette: 2^bits_per_sample reds, then as many greens and blues, 0-65535.
  std::vector<std::uint16_t> color_map;
  std::uint32_t dots_per_inch = 100;
  std::string software;
};

class TiffLayout {
 public:
  // The layout of `image`, padded to `pad_to` bytes when that is more than its natural size.
  // TIFF offsets are 32 bits: padding that would push the strips past them follows the strips
  // instead, and the header then tells only the natural size.
  TiffLayout(const TiffImage& image, std::uint64_t pad_to);

  // Header, IFD and out-of-line tag data: the first head().size() bytes of the file.
  const std::vector<std::uint8_t>& head() const { return head_; }
  std::uint32_t row_bytes() const { return row_bytes_; }
  // Where the first strip starts; the strips follow one another row by row to the end.
  std::uint64_t strips_offset() const { return strips_offset_; }
  std::uint64_t image_bytes() const { return image_bytes_; }
  // The whole file: head, zeros up to strips_offset(), the strips, zeros up to size().
  std::uint64_t size() const { return size_; }

 private:
  std::vector<std::uint8_t> head_;
  std::uint32_t row_bytes_ = 0;
  std::uint64_t strips_offset_ = 0;
  std::uint64_t image_bytes_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace harkopix::sim
