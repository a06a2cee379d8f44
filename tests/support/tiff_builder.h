// Hand-made TIFF files for tests: classic TIFF or BigTIFF, in either byte order, with every
// offset chosen by the test, so that a header can point anywhere a real file might.
#pragma once

#include <cstdint>
#include <vector>

namespace harkopix::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5,
                               kLong8 = 16;
inline constexpr std::uint16_t kWidth = 256, kSoftware = 305, kStripOffsets = 273,
                               kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325,
                               kXResolution = 282;

struct Field {
  std::uint16_t tag;
  std::uint16_t type;
  std::vector<std::uint64_t> values;  // one a value; a RATIONAL takes two
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian, bool big_tiff = false)
      : big_(big_endian), big_tiff_(big_tiff) {
    const std::uint8_t mark = big_ ? 'M' : 'I';
    bytes_ = {mark, mark};
    bytes_.resize(header_size());
    put(2, 2, big_tiff_ ? 43 : 42);
    if (big_tiff_) put(4, 2, 8);
  }

  std::uint64_t header_size() const { return big_tiff_ ? 16 : 8; }
  void first_ifd(std::uint64_t at) { put(big_tiff_ ? 8 : 4, offset_bytes(), at); }

  // A directory at `at`; values that do not fit its entries go one after another from
  // `data_at`.
  void ifd(std::uint64_t at, const std::vector<Field>& fields, std::uint64_t data_at,
           std::uint64_t next = 0) {
    put(at, big_tiff_ ? 8 : 2, fields.size());
    std::uint64_t entry = at + (big_tiff_ ? 8 : 2);
    for (const Field& f : fields) {
      const std::uint64_t unit = f.type == kShort                         ? 2
                                 : f.type == kLong || f.type == kRational ? 4
                                 : f.type == kLong8                       ? 8
                                                                          : 1;
      const std::uint64_t count = f.type == kRational ? f.values.size() / 2 : f.values.size();
      const std::uint64_t bytes = f.values.size() * unit;
      put(entry, 2, f.tag);
      put(entry + 2, 2, f.type);
      put(entry + 4, offset_bytes(), count);
      std::uint64_t value_at = entry + 4 + offset_bytes();
      if (bytes > offset_bytes()) {
        put(value_at, offset_bytes(), data_at);
        value_at = data_at;
        data_at += bytes;
      }
      for (std::uint64_t v : f.values) {
        put(value_at, static_cast<std::size_t>(unit), v);
        value_at += unit;
      }
      entry += big_tiff_ ? 20 : 12;
    }
    put(entry, offset_bytes(), next);
  }

  // The file, at least `size` bytes; image data is left as a filler byte.
  Bytes bytes(std::size_t size) const {
    Bytes b = bytes_;
    if (b.size() < size) b.resize(size, 0xA5);
    return b;
  }

  // Writes `n` bytes of `v` at `at` in the file's byte order.
  void put(std::uint64_t at, std::size_t n, std::uint64_t v) {
    if (bytes_.size() < at + n) bytes_.resize(at + n, 0xA5);
    for (std::size_t i = 0; i < n; ++i)
      bytes_[at + (big_ ? n - 1 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }

 private:
  std::size_t offset_bytes() const { return big_tiff_ ? 8 : 4; }

  bool big_;
  bool big_tiff_;
  Bytes bytes_;
};

}  // namespace harkopix::testing
