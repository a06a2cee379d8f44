// The simulated scope's display as a picture: a 10 x 8 division graticule, three waveforms
// (a fast pulse, a damped sine and a slow sine, as a sampling scope shows them) and the
// readouts, drawn into a frame buffer of inks, one byte a pixel, in landscape. What the inks
// look like (black and white, or a palette) is the hardcopy's business. Values are plain
// data; drawing is deterministic and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace harkopix::sim {

enum class Ink : std::uint8_t {
  kBackground,
  kGraticule,
  kText,
  kTrace1,
  kTrace2,
  kTrace3,
  kMarker,  // trigger point and reference levels
};
inline constexpr int kInkCount = 7;

class FrameBuffer {
 public:
  FrameBuffer(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  Ink at(int x, int y) const { return static_cast<Ink>(pixels_[index(x, y)]); }
  // Points outside the frame are left out.
  void set(int x, int y, Ink ink);

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

inline constexpr int kDisplayWidth = 640;
inline constexpr int kDisplayHeight = 480;

// The display, kDisplayWidth x kDisplayHeight. The same every time.
FrameBuffer render_scope_display();

// Writes `text` with its top-left corner at (x, y), each font dot `scale` pixels square.
// Characters the font lacks are left blank.
void draw_text(FrameBuffer* frame, int x, int y, int scale, Ink ink, std::string_view text);

}  // namespace harkopix::sim
