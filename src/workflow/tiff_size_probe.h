// TiffSizeProbe: tells the whole size of a TIFF from its first bytes, for the progress of a
// transfer (percentage and time left). It is fed the bytes as they arrive and keeps a copy of
// at most `limit` of them; the transfer itself is never touched. The size is the furthest end
// of what the header points at: the IFDs, every tag's out-of-line data and every strip or
// tile. Classic TIFF in either byte order ("II", "MM"). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace harkopix::workflow {

class TiffSizeProbe {
 public:
  static constexpr std::size_t kDefaultLimit = 64 * 1024;

  explicit TiffSizeProbe(std::size_t limit = kDefaultLimit);

  // The next bytes of the transfer. Bytes past the limit, or after the answer is settled,
  // are not kept.
  void feed(std::span<const std::uint8_t> bytes);

  // The expected total size once the bytes fed tell it. Empty while more bytes are needed,
  // and for good when the data is not TIFF or the header points beyond the limit.
  std::optional<std::uint64_t> expected_size() const { return size_; }
  // Whether more bytes could still give an answer.
  bool undecided() const { return !size_ && !given_up_; }

 private:
  void examine();

  std::size_t limit_;
  std::vector<std::uint8_t> prefix_;
  std::optional<std::uint64_t> size_;
  std::uint64_t needed_ = 0;  // bytes the last look asked for
  bool given_up_ = false;
};

}  // namespace harkopix::workflow
