/*
 * Builds the bytes that precede the pixels of a TIFF and works out where the pixels go. The tags
 * are first made as a list of entries with their values already in file byte order, then measured,
 * then written out. The strip offsets depend on the size of the head that contains them, so the
 * layout builds the list twice: once with a placeholder offset to measure it, and once with the
 * real one to encode it. The measuring and the encoding must agree on which values are stored out
 * of line and how they are aligned.
 */
#include "sim/tiff_writer.h"

#include <algorithm>
#include <limits>

namespace harkopix::sim {
namespace {

// About 8 KiB a strip, as TIFF 6.0 recommends.
constexpr std::uint32_t kStripBytes = 8192;

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put16(std::vector<std::uint8_t>* out, std::uint16_t v) {
  out->push_back(static_cast<std::uint8_t>(v));
  out->push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// One tag of the IFD. The count is in units of the type, not bytes: a rational has count 1 and 8
// bytes of value.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;  // little-endian; out of line when more than 4 bytes
};

Entry shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values) {
  Entry e{tag, tiff::kTypeShort, static_cast<std::uint32_t>(values.size()), {}};
  for (auto v : values) put16(&e.value, v);
  return e;
}

Entry longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  Entry e{tag, tiff::kTypeLong, static_cast<std::uint32_t>(values.size()), {}};
  for (auto v : values) put32(&e.value, v);
  return e;
}

Entry rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  Entry e{tag, tiff::kTypeRational, 1, {}};
  put32(&e.value, numerator);
  put32(&e.value, denominator);
  return e;
}

// The count includes the closing NUL, which TIFF requires of ASCII values.
Entry ascii(std::uint16_t tag, const std::string& text) {
  Entry e{tag, tiff::kTypeAscii, static_cast<std::uint32_t>(text.size() + 1), {}};
  e.value.assign(text.begin(), text.end());
  e.value.push_back(0);
  return e;
}

// Out-of-line values start on word boundaries.
std::size_t aligned(std::size_t n) { return (n + 1) & ~std::size_t{1}; }

// The number and sizes of the entries don't depend on strips_offset, which is what lets a first
// call with 0 measure the head.
std::vector<Entry> entries(const TiffImage& image, std::uint32_t row_bytes,
                           std::uint32_t rows_per_strip, std::uint32_t strips,
                           std::uint64_t strips_offset) {
  std::vector<std::uint32_t> offsets, counts;
  for (std::uint32_t i = 0; i < strips; ++i) {
    const std::uint32_t first = i * rows_per_strip;
    // The last strip may be shorter. At 480 rows of 80 bytes and 102 rows a strip, the fifth
    // starts at row 408 and holds 72 rows, 5760 bytes.
    const std::uint32_t rows = std::min(rows_per_strip, image.height - first);
    offsets.push_back(static_cast<std::uint32_t>(strips_offset + std::uint64_t{first} * row_bytes));
    counts.push_back(rows * row_bytes);
  }
  std::vector<Entry> list = {
      longs(tiff::kTagImageWidth, {image.width}),
      longs(tiff::kTagImageLength, {image.height}),
      shorts(tiff::kTagBitsPerSample, {image.bits_per_sample}),
      shorts(tiff::kTagCompression, {tiff::kCompressionNone}),
      shorts(tiff::kTagPhotometric, {image.photometric}),
      longs(tiff::kTagStripOffsets, offsets),
      shorts(tiff::kTagOrientation, {tiff::kOrientationTopLeft}),
      shorts(tiff::kTagSamplesPerPixel, {1}),
      longs(tiff::kTagRowsPerStrip, {rows_per_strip}),
      longs(tiff::kTagStripByteCounts, counts),
      rational(tiff::kTagXResolution, image.dots_per_inch, 1),
      rational(tiff::kTagYResolution, image.dots_per_inch, 1),
      shorts(tiff::kTagResolutionUnit, {tiff::kResolutionUnitInch}),
  };
  // The two optional tags go last, Software before ColorMap, because their numbers are higher than
  // those above.
  if (!image.software.empty()) list.push_back(ascii(tiff::kTagSoftware, image.software));
  if (image.photometric == tiff::kPhotometricPalette)
    list.push_back(shorts(tiff::kTagColorMap, image.color_map));
  return list;  // in ascending tag order, as readers expect
}

std::size_t head_size(const std::vector<Entry>& list) {
  // Header, entry count, 12 bytes an entry and the next-IFD offset; 13 entries make 170 bytes
  // before any out-of-line data.
  std::size_t n = 8 + 2 + 12 * list.size() + 4;
  for (const Entry& e : list)
    if (e.value.size() > 4) n += aligned(e.value.size());
  return n;
}

std::vector<std::uint8_t> encode(const std::vector<Entry>& list) {
  std::vector<std::uint8_t> out = {tiff::kLittleEndian, tiff::kLittleEndian};
  put16(&out, tiff::kMagic);
  put32(&out, 8);  // the IFD follows at once
  put16(&out, static_cast<std::uint16_t>(list.size()));
  // File offset of the next out-of-line value, starting right after the IFD. It is always even, so
  // padding each value's size here and padding the whole output below land on the same offsets.
  std::uint32_t data = static_cast<std::uint32_t>(8 + 2 + 12 * list.size() + 4);
  for (const Entry& e : list) {
    put16(&out, e.tag);
    put16(&out, e.type);
    put32(&out, e.count);
    if (e.value.size() <= 4) {
      // A short value fills the 4-byte field from its first byte, with zeros after it.
      std::vector<std::uint8_t> inline_value = e.value;
      inline_value.resize(4, 0);
      out.insert(out.end(), inline_value.begin(), inline_value.end());
    } else {
      put32(&out, data);
      data += static_cast<std::uint32_t>(aligned(e.value.size()));
    }
  }
  put32(&out, 0);  // no further IFD
  // Must visit the entries in the same order as the loop above, which has already written their
  // offsets.
  for (const Entry& e : list) {
    if (e.value.size() <= 4) continue;
    out.insert(out.end(), e.value.begin(), e.value.end());
    out.resize(aligned(out.size()), 0);
  }
  return out;
}

}  // namespace

TiffLayout::TiffLayout(const TiffImage& image, std::uint64_t pad_to) {
  // Rounds up to whole bytes: 10 pixels of 1 bit take 2 bytes.
  row_bytes_ = (image.width * image.bits_per_sample + 7) / 8;
  // At least one row a strip, even when a row is longer than kStripBytes, and no more than the
  // image has. The inner maxima prevent a division by zero at zero width and keep the clamp's
  // upper bound from falling below its lower one at zero height.
  const std::uint32_t rows_per_strip =
      std::clamp<std::uint32_t>(kStripBytes / std::max<std::uint32_t>(row_bytes_, 1), 1,
                                std::max<std::uint32_t>(image.height, 1));
  const std::uint32_t strips = (image.height + rows_per_strip - 1) / rows_per_strip;
  image_bytes_ = std::uint64_t{row_bytes_} * image.height;

  // For 640 x 480 at 1 bit without a software text, the head is 170 + 56 = 226 bytes and the
  // natural size 38626. Padded to 40000, the strips start at 1600.
  const std::uint64_t head = head_size(entries(image, row_bytes_, rows_per_strip, strips, 0));
  const std::uint64_t natural = head + image_bytes_;
  size_ = std::max(natural, pad_to);
  strips_offset_ = head;
  // Putting the strips at the very end leaves the padding between them and the head. Past 32 bits
  // they stay right behind the head.
  if (size_ <= std::numeric_limits<std::uint32_t>::max()) strips_offset_ = size_ - image_bytes_;
  head_ = encode(entries(image, row_bytes_, rows_per_strip, strips, strips_offset_));
}

}  // namespace harkopix::sim
