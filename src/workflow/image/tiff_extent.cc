/*
 * Finds the size of a TIFF by walking its directories and keeping in end_ the furthest end they
 * point at. Each measure_tiff() call builds a new Parser, whose run() turns the outcome of
 * header_and_directories(), which calls directory() along the chain, into a TiffExtent. Numbers
 * come through Reader's window, and have() must have approved a place before it is read. The ends
 * of strips, tiles and out-of-line values raise end_ without that check, so a kSize answer can be
 * larger than the bytes there now.
 */
#include "workflow/image/tiff_extent.h"

#include <algorithm>
#include <vector>

#include "base/tiff_format.h"

namespace harkopix::workflow {
namespace {

constexpr int kMaxIfds = 64;  // more is taken for a loop
constexpr std::size_t kCacheBytes = std::size_t{64} * 1024;

// Reads through the source with one cached window: a header and its arrays usually sit in a
// few kilobytes, wherever the file puts them.
class Reader {
 public:
  // The size is taken once, so have() and the window's length go by the same figure for the whole
  // run.
  explicit Reader(const ByteSource& source) : source_(source), size_(source.size()) {}

  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

  // `n` (at most 8) bytes at `at`, which the caller made sure are there. A source that cannot
  // be read gives zeros and marks the reader failed.
  void get(std::uint64_t at, std::size_t n, std::uint8_t* out) {
    // The window starts out empty, so the first read always fills it.
    if (at < window_at_ || at + n > window_at_ + window_.size()) {
      window_at_ = at;
      // The new window begins at `at` and is cut at the end of the source: with 100 bytes and `at`
      // 60 it holds 40. The subtraction would wrap for an `at` past the end, hence the caller's
      // duty to check.
      window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCacheBytes, size_ - at)));
      if (!source_.read_at(window_at_, window_)) {
        failed_ = true;
        // An emptied window makes the next get() read the source again instead of copying bytes
        // that never arrived.
        window_.clear();
        std::fill(out, out + n, 0);
        return;
      }
    }
    std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(at - window_at_), n, out);
  }

 private:
  const ByteSource& source_;
  const std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
  bool failed_ = false;
};

// Where a strip or tile array's values are: a field's place, count and type.
struct Array {
  bool present = false;
  std::uint64_t at = 0;
  std::uint64_t count = 0;
  std::uint64_t unit = 0;
};

class Parser {
 public:
  explicit Parser(const ByteSource& bytes) : in_(bytes) {}

  TiffExtent run() {
    TiffExtent e;
    const Step step = header_and_directories();
    // This test comes first: after a failed read the parser went on with zeros, so whatever step
    // it returned means nothing.
    if (in_.failed()) {
      e.kind = TiffExtent::Kind::kNotTiff;
      e.reason = "the received bytes could not be read back";
    } else if (step == Step::kNeedMore) {
      e.kind = TiffExtent::Kind::kNeedMore;
      e.needed = needed_;
    } else if (step == Step::kNotTiff) {
      e.kind = TiffExtent::Kind::kNotTiff;
      e.reason = reason_;
    } else {
      e.kind = TiffExtent::Kind::kSize;
      e.size = end_;
    }
    return e;
  }

 private:
  enum class Step { kOk, kNeedMore, kNotTiff };

  Step not_tiff(std::string reason) {
    reason_ = std::move(reason);
    return Step::kNotTiff;
  }

  Step header_and_directories() {
    // The header is asked for in stages, 2 bytes, then 4, then all of it, so that data of another
    // kind is refused on its first bytes instead of being answered with kNeedMore.
    if (!have(2)) return Step::kNeedMore;
    std::uint8_t order[2];
    in_.get(0, 2, order);
    if (order[0] != order[1] || (order[0] != tiff::kLittleEndian && order[0] != tiff::kBigEndian))
      return not_tiff("it does not start with the TIFF byte order mark II or MM");
    big_endian_ = order[0] == tiff::kBigEndian;
    if (!have(4)) return Step::kNeedMore;
    std::uint64_t ifd = 0;
    std::uint64_t header = 0;
    const std::uint16_t magic = u16(2);
    if (magic == tiff::kMagic) {
      header = 8;
      if (!have(header)) return Step::kNeedMore;
      ifd = u32(4);
    } else if (magic == tiff::kBigMagic) {
      big_tiff_ = true;
      header = 16;
      if (!have(header)) return Step::kNeedMore;
      if (u16(4) != tiff::kBigOffsetSize || u16(6) != 0)
        return not_tiff("a BigTIFF header with an offset size other than 8");
      ifd = u64(8);
    } else {
      return not_tiff("the byte order mark is not followed by 42 (or 43 for BigTIFF)");
    }

    end_ = header;
    bool image = false;
    // Offset 0 ends the chain. A directory that names itself as the next is read 64 times and then
    // refused, so the walk ends for a looping chain too.
    for (int n = 0; ifd != 0; ++n) {
      if (ifd < header) return not_tiff("a directory offset inside the header");
      if (n == kMaxIfds) return not_tiff("more than 64 directories");
      const Step step = directory(ifd, &image, &ifd);
      if (step != Step::kOk) return step;
    }
    if (!image) return not_tiff("no image data (no strips or tiles)");
    return Step::kOk;
  }

  Step directory(std::uint64_t at, bool* image, std::uint64_t* next) {
    const std::uint64_t count_bytes = big_tiff_ ? 8 : 2;
    const std::uint64_t entry_bytes = big_tiff_ ? 20 : 12;
    const std::uint64_t offset_bytes = big_tiff_ ? 8 : 4;  // a value in an entry, the next IFD
    std::uint64_t counted = 0;
    if (!sum(at, count_bytes, &counted)) return not_tiff("a directory beyond any file");
    // `counted` is where the entry count ends and the entries begin. In a classic file with a
    // directory at 8 it is 10; three entries take 36 bytes and the next offset 4, so dir_end is
    // 50.
    if (!have(counted)) return Step::kNeedMore;
    const std::uint64_t count = big_tiff_ ? u64(at) : u16(at);
    if (count == 0) return not_tiff("a directory without entries");
    std::uint64_t entries = 0, dir_end = 0;
    if (!product(count, entry_bytes, &entries) || !sum(counted, entries, &dir_end) ||
        !sum(dir_end, offset_bytes, &dir_end))
      return not_tiff("a directory larger than any file");
    if (!have(dir_end)) return Step::kNeedMore;
    end_ = std::max(end_, dir_end);

    Array strip_offsets, strip_counts, tile_offsets, tile_counts;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = counted + i * entry_bytes;
      const std::uint16_t tag = u16(entry);
      const std::uint16_t type = u16(entry + 2);
      const std::uint64_t values = big_tiff_ ? u64(entry + 4) : u32(entry + 4);
      const std::uint64_t unit = tiff::type_size(type);
      if (unit == 0) continue;  // a type we do not know: its values are passed over
      std::uint64_t bytes = 0;
      if (!product(values, unit, &bytes)) return not_tiff("a field larger than any file");
      // The value field follows the tag (2 bytes), the type (2) and the count (4, or 8 in
      // BigTIFF): 8 bytes into a classic entry, 12 into a BigTIFF one.
      const std::uint64_t field = entry + 4 + offset_bytes;
      std::uint64_t data = field;
      // Values that fit the field stand in it; otherwise it holds their offset. In a classic file
      // two SHORTs (4 bytes) are inline, while two LONGs (8 bytes) lie elsewhere and extend the
      // file's reach.
      if (bytes > offset_bytes) {
        data = offset(field);
        std::uint64_t data_end = 0;
        if (!sum(data, bytes, &data_end)) return not_tiff("a field beyond any file");
        end_ = std::max(end_, data_end);
      }

      // Other tags count only through the reach of their values, added above. A repeated strip or
      // tile tag replaces the array noted before it.
      Array* array = nullptr;
      if (tag == tiff::kTagStripOffsets) array = &strip_offsets;
      if (tag == tiff::kTagStripByteCounts) array = &strip_counts;
      if (tag == tiff::kTagTileOffsets) array = &tile_offsets;
      if (tag == tiff::kTagTileByteCounts) array = &tile_counts;
      if (!array) continue;
      if (type != tiff::kTypeShort && type != tiff::kTypeLong && type != tiff::kTypeLong8)
        return not_tiff("strip or tile offsets that are not whole numbers");
      *array = Array{true, data, values, unit};
    }

    for (auto [offsets, counts] :
         {std::pair{&strip_offsets, &strip_counts}, std::pair{&tile_offsets, &tile_counts}}) {
      // A pair that is absent altogether passes this test, with both counts 0, and is skipped by
      // the next line.
      if (offsets->present != counts->present || offsets->count != counts->count)
        return not_tiff("strip or tile offsets without a byte count each");
      if (!offsets->present) continue;
      // Both are there when the earlier sums did not overflow.
      const bool have_offsets = have(offsets->at + offsets->count * offsets->unit);
      const bool have_counts = have(counts->at + counts->count * counts->unit);
      // Both have() calls are made before this test, so needed_ covers the further of the two
      // arrays and one answer asks for both.
      if (!have_offsets || !have_counts) return Step::kNeedMore;
      // Each piece ends at its offset plus its byte count: 1000 and 500 give 1500. The pieces may
      // come in any order, since only the maximum is kept.
      for (std::uint64_t i = 0; i < offsets->count; ++i) {
        std::uint64_t piece_end = 0;
        if (!sum(value(*offsets, i), value(*counts, i), &piece_end))
          return not_tiff("a strip or tile beyond any file");
        end_ = std::max(end_, piece_end);
      }
      // One directory with strips or tiles is enough for the whole file; the flag is not reset for
      // later ones.
      if (offsets->count > 0) *image = true;
    }
    *next = offset(dir_end - offset_bytes);
    return Step::kOk;
  }

  // Whether the first `end` bytes are there; notes how many are needed when not.
  bool have(std::uint64_t end) {
    // `end` is one past the last byte wanted, so a source of exactly that size suffices.
    if (end <= in_.size()) return true;
    needed_ = std::max(needed_, end);
    return false;
  }

  static bool sum(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    // The builtin returns true on overflow, so false here means that *out holds a wrapped value
    // and must not be used.
    return !__builtin_add_overflow(a, b, out);
  }
  static bool product(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return !__builtin_mul_overflow(a, b, out);
  }

  std::uint64_t number(std::uint64_t at, std::size_t n) {
    std::uint8_t b[8];
    in_.get(at, n, b);
    std::uint64_t v = 0;
    // The most significant byte goes in first. Little-endian 2A 00 is taken as 00, then 2A, which
    // gives 42.
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[big_endian_ ? i : n - 1 - i];
    return v;
  }
  std::uint16_t u16(std::uint64_t at) { return static_cast<std::uint16_t>(number(at, 2)); }
  std::uint32_t u32(std::uint64_t at) { return static_cast<std::uint32_t>(number(at, 4)); }
  std::uint64_t u64(std::uint64_t at) { return number(at, 8); }
  std::uint64_t offset(std::uint64_t at) { return big_tiff_ ? u64(at) : u32(at); }
  std::uint64_t value(const Array& a, std::uint64_t i) {
    // The unit is 2, 4 or 8 here, as directory() admits only SHORT, LONG and LONG8 arrays, so it
    // fits number()'s buffer.
    return number(a.at + i * a.unit, static_cast<std::size_t>(a.unit));
  }

  Reader in_;
  bool big_endian_ = false;
  bool big_tiff_ = false;
  std::uint64_t end_ = 0;
  std::uint64_t needed_ = 0;
  std::string reason_;
};

}  // namespace

TiffExtent measure_tiff(const ByteSource& bytes) { return Parser(bytes).run(); }

}  // namespace harkopix::workflow
