#include "sim/hardcopy.h"

#include <algorithm>
#include <vector>

namespace harkopix::sim {
namespace {

// Stand-in until the display renderer lands: a fixed byte pattern of TIFF's magic.
class FixedHardcopy : public HardcopySource {
 public:
  explicit FixedHardcopy(std::uint64_t size) : size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - pos_));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t p = pos_ + i;
      static const std::uint8_t kMagic[] = {'I', 'I', 42, 0};
      out[i] = p < 4 ? kMagic[p] : static_cast<std::uint8_t>(p * 31);
    }
    pos_ += n;
    return n;
  }

 private:
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<HardcopySource> make_hardcopy(const HardcopySettings& /*settings*/,
                                              std::uint64_t pad_to) {
  return std::make_unique<FixedHardcopy>(std::max<std::uint64_t>(pad_to, 4096));
}

}  // namespace harkopix::sim
