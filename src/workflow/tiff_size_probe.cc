/*
 * Works out how long a TIFF file is while its first bytes are still arriving. The probe gathers a
 * prefix of at most limit_ bytes and, whenever it is long enough to tell more, has a new Parser
 * read it from the start. The parser follows the chain of directories and keeps the furthest end
 * of anything they point to, which is the size. It answers with that size, with the prefix length
 * it needs to get further, or with a refusal that makes the probe give up.
 */
#include "workflow/tiff_size_probe.h"

#include <algorithm>

#include "base/tiff_format.h"

namespace harkopix::workflow {
namespace {

constexpr int kMaxIfds = 64;  // more is taken for a loop

// One look at the prefix: the size, or how many bytes it needs, or that it is no TIFF.
class Parser {
 public:
  // For a single directory kSize only means that it was read to its end; run() then goes on to the
  // next one.
  enum class Outcome { kSize, kNeedMore, kInvalid };

  // Keeps a view, not a copy: the bytes must stay in place while the parser is used.
  explicit Parser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  Outcome run() {
    if (!have(2)) return Outcome::kNeedMore;
    if (bytes_[0] == tiff::kLittleEndian && bytes_[1] == tiff::kLittleEndian) {
      big_endian_ = false;
    } else if (bytes_[0] == tiff::kBigEndian && bytes_[1] == tiff::kBigEndian) {
      big_endian_ = true;
    } else {
      return Outcome::kInvalid;
    }
    if (!have(4)) return Outcome::kNeedMore;
    if (u16(2) != tiff::kMagic) return Outcome::kInvalid;  // BigTIFF (43) included
    if (!have(8)) return Outcome::kNeedMore;

    end_ = 8;
    bool image = false;
    std::uint64_t ifd = u32(4);
    for (int n = 0; ifd != 0; ++n) {
      // An offset below 8 would point into the header. 64 directories are accepted; a link to one
      // more is refused, which also ends a chain that leads back to itself.
      if (ifd < 8 || n == kMaxIfds) return Outcome::kInvalid;
      Outcome o = directory(ifd, &image, &ifd);
      if (o != Outcome::kSize) return o;
    }
    return image ? Outcome::kSize : Outcome::kInvalid;
  }

  std::uint64_t size() const { return end_; }
  std::uint64_t needed() const { return needed_; }

 private:
  Outcome directory(std::uint64_t at, bool* image, std::uint64_t* next) {
    if (!have(at + 2)) return Outcome::kNeedMore;
    const std::uint64_t count = u16(at);
    if (count == 0) return Outcome::kInvalid;
    // Two bytes of count, 12 for each entry and 4 for the next offset: 10 entries at offset 8 end
    // at 134.
    const std::uint64_t dir_end = at + 2 + 12 * count + 4;
    if (!have(dir_end)) return Outcome::kNeedMore;
    end_ = std::max(end_, dir_end);

    std::vector<std::uint64_t> strip_offsets, strip_counts, tile_offsets, tile_counts;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = at + 2 + 12 * i;
      const std::uint16_t tag = u16(entry);
      const std::uint16_t type = u16(entry + 2);
      const std::uint64_t values = u32(entry + 4);
      const std::uint64_t unit = tiff::type_size(type);
      if (unit == 0) continue;
      // Held in 64 bits, since a 32-bit count times the unit can exceed 32 bits.
      const std::uint64_t bytes = values * unit;
      // Up to 4 bytes stand in the entry itself, such as two SHORTs; three take 6 bytes, and the
      // field then holds their offset.
      const std::uint64_t data = bytes > 4 ? u32(entry + 8) : entry + 8;
      if (bytes > 4) end_ = std::max(end_, data + bytes);

      std::vector<std::uint64_t>* array = nullptr;
      if (tag == tiff::kTagStripOffsets) array = &strip_offsets;
      if (tag == tiff::kTagStripByteCounts) array = &strip_counts;
      if (tag == tiff::kTagTileOffsets) array = &tile_offsets;
      if (tag == tiff::kTagTileByteCounts) array = &tile_counts;
      if (!array) continue;
      if (type != tiff::kTypeShort && type != tiff::kTypeLong) return Outcome::kInvalid;
      // Must come before reserve(): it bounds the count by the bytes at hand.
      if (!have(data + bytes)) return Outcome::kNeedMore;
      array->reserve(values);
      for (std::uint64_t v = 0; v < values; ++v)
        array->push_back(type == tiff::kTypeShort ? u16(data + 2 * v) : u32(data + 4 * v));
    }
    for (auto [offsets, counts] :
         {std::pair{&strip_offsets, &strip_counts}, std::pair{&tile_offsets, &tile_counts}}) {
      if (offsets->size() != counts->size()) return Outcome::kInvalid;
      // Only the ends are computed, so the size is known without the image data: a strip of 1000
      // bytes at 200 moves the end to at least 1200.
      for (std::size_t i = 0; i < offsets->size(); ++i)
        end_ = std::max(end_, (*offsets)[i] + (*counts)[i]);
      if (!offsets->empty()) *image = true;
    }
    *next = u32(dir_end - 4);
    return Outcome::kSize;
  }

  // Whether the first `end` bytes are there; notes how many are needed when not.
  bool have(std::uint64_t end) {
    if (end <= bytes_.size()) return true;
    // This is the next step, not the final need: with a directory of 10 entries at offset 8, it is
    // first 10 and then 134.
    needed_ = std::max(needed_, end);
    return false;
  }

  // Does no range check; callers go through have() first.
  std::uint16_t u16(std::uint64_t at) const {
    const std::uint16_t a = bytes_[at], b = bytes_[at + 1];
    return static_cast<std::uint16_t>(big_endian_ ? (a << 8) | b : (b << 8) | a);
  }

  std::uint32_t u32(std::uint64_t at) const {
    // The halves swap places as the bytes do: 08 00 00 00 in little-endian order gives hi 0 and lo
    // 8.
    const std::uint32_t hi = u16(big_endian_ ? at : at + 2);
    const std::uint32_t lo = u16(big_endian_ ? at + 2 : at);
    return (hi << 16) | lo;
  }

  std::span<const std::uint8_t> bytes_;
  bool big_endian_ = false;
  std::uint64_t end_ = 0;
  std::uint64_t needed_ = 0;
};

}  // namespace

TiffSizeProbe::TiffSizeProbe(std::size_t limit) : limit_(limit) {}

void TiffSizeProbe::feed(std::span<const std::uint8_t> bytes) {
  if (!undecided()) return;
  // The prefix never grows past limit_, so the subtraction cannot wrap.
  const std::size_t keep = std::min(bytes.size(), limit_ - prefix_.size());
  prefix_.insert(prefix_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
  if (prefix_.size() < needed_) return;  // nothing new to look at yet
  examine();
}

void TiffSizeProbe::examine() {
  Parser parser(prefix_);
  switch (parser.run()) {
    case Parser::Outcome::kSize:
      size_ = parser.size();
      break;
    case Parser::Outcome::kNeedMore:
      needed_ = parser.needed();
      // A need equal to the limit can still be met; one beyond it never can, as feed() keeps no
      // more.
      if (needed_ > limit_) given_up_ = true;
      break;
    case Parser::Outcome::kInvalid:
      given_up_ = true;
      break;
  }
  // Once decided, feed() ignores further bytes, so the prefix is no longer needed and its memory
  // is given back.
  if (!undecided()) {
    prefix_.clear();
    prefix_.shrink_to_fit();
  }
}

}  // namespace harkopix::workflow
