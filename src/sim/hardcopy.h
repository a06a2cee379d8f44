// The simulated scope's hardcopy: an uncompressed TIFF of its display, produced as a stream so
// that memory does not grow with the size (the size option pads it to hundreds of MiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace harkopix::sim {

enum class Orientation { kHorizontal, kVertical };  // BITMAP DIR:HOR / DIR:VERT
enum class BitmapForm { kHires, kScreen };          // BITMAP FORM:HIRES (B&W) / FORM:SCREEN

struct HardcopySettings {
  Orientation orientation = Orientation::kHorizontal;
  BitmapForm form = BitmapForm::kHires;
  bool operator==(const HardcopySettings&) const = default;
};

class HardcopySource {
 public:
  virtual ~HardcopySource() = default;
  // Total bytes of the hardcopy.
  virtual std::uint64_t size() const = 0;
  // Copies the next bytes into `out`; returns how many (0 only at the end).
  virtual std::size_t read(std::span<std::uint8_t> out) = 0;
};

// The same settings and pad_to always give the same bytes. pad_to smaller than the natural
// size is ignored.
std::unique_ptr<HardcopySource> make_hardcopy(const HardcopySettings& settings,
                                              std::uint64_t pad_to);

}  // namespace harkopix::sim
