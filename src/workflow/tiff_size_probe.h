// Stand-in; replaced by the real probe.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
namespace harkopix::workflow {
class TiffSizeProbe {
 public:
  void feed(std::span<const std::uint8_t>) {}
  std::optional<std::uint64_t> expected_size() const { return std::nullopt; }
};
}  // namespace harkopix::workflow
