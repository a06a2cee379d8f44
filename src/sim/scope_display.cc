/*
 * Draws a fixed scope screen into a buffer of ink indices: the graticule, three noisy traces,
 * their labels, the trigger mark and the readouts. Later drawing overwrites earlier, so the order
 * of calls decides what shows where shapes cross. Waveforms are in divisions, time from the left
 * edge and level down from the top, and become pixels at kDiv to a division. One noise generator
 * runs through all three traces, so reordering them changes their pixels.
 */
#include "sim/scope_display.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/display_font.h"

namespace harkopix::sim {
namespace {

// The graticule: 10 x 8 divisions of kDiv pixels, 5 minor ticks to a division.
constexpr int kDiv = 48;
constexpr int kLeft = 80;
constexpr int kTop = 40;
// The frame spans x 80 to 560 and y 40 to 424, both ends drawn.
constexpr int kRight = kLeft + 10 * kDiv;
constexpr int kBottom = kTop + 8 * kDiv;
constexpr int kTextScale = 2;
constexpr int kAdvance = kCellWidth * kTextScale;

void draw_hline(FrameBuffer* f, int x0, int x1, int y, Ink ink, int step = 1) {
  for (int x = x0; x <= x1; x += step) f->set(x, y, ink);
}

void draw_vline(FrameBuffer* f, int x, int y0, int y1, Ink ink, int step = 1) {
  for (int y = y0; y <= y1; y += step) f->set(x, y, ink);
}

// Minor tick positions are rounded from fifths of a division.
int minor(int origin, int fifths) { return origin + (fifths * kDiv + 2) / 5; }

void draw_graticule(FrameBuffer* f) {
  draw_hline(f, kLeft, kRight, kTop, Ink::kGraticule);
  draw_hline(f, kLeft, kRight, kBottom, Ink::kGraticule);
  draw_vline(f, kLeft, kTop, kBottom, Ink::kGraticule);
  draw_vline(f, kRight, kTop, kBottom, Ink::kGraticule);
  for (int i = 1; i < 10; ++i) draw_vline(f, kLeft + i * kDiv, kTop, kBottom, Ink::kGraticule, 4);
  for (int i = 1; i < 8; ++i) draw_hline(f, kLeft, kRight, kTop + i * kDiv, Ink::kGraticule, 4);

  // Minor ticks across the centre lines and inside the frame.
  const int cx = kLeft + 5 * kDiv;
  const int cy = kTop + 4 * kDiv;
  for (int t = 1; t < 50; ++t) {
    if (t % 5 == 0) continue;
    // Ticks are 9.6 pixels apart: t = 1 gives 80 + 50 / 5 = 90, t = 2 gives 80 + 98 / 5 = 99.
    const int x = minor(kLeft, t);
    draw_vline(f, x, cy - 3, cy + 3, Ink::kGraticule);
    draw_vline(f, x, kTop, kTop + 4, Ink::kGraticule);
    draw_vline(f, x, kBottom - 4, kBottom, Ink::kGraticule);
  }
  for (int t = 1; t < 40; ++t) {
    if (t % 5 == 0) continue;
    const int y = minor(kTop, t);
    draw_hline(f, cx - 3, cx + 3, y, Ink::kGraticule);
    draw_hline(f, kLeft, kLeft + 4, y, Ink::kGraticule);
    draw_hline(f, kRight - 4, kRight, y, Ink::kGraticule);
  }
}

// A second-order step response, 0 before t = 0, settling at 1 with some ringing.
double step_response(double t) {
  if (t <= 0) return 0;
  constexpr double kZeta = 0.4;
  constexpr double kOmega = 22.0;  // radians per division: a rise of about a tenth of one
  const double wd = kOmega * std::sqrt(1 - kZeta * kZeta);
  const double decay = std::exp(-kZeta * kOmega * t);
  // The factor on the sine makes the slope zero at t = 0, so the curve leaves its baseline
  // smoothly. With kZeta 0.4 it overshoots by about a quarter, which takes pulse() to about 0.3
  // divisions, still below the top of the frame.
  return 1 - decay * (std::cos(wd * t) + kZeta / std::sqrt(1 - kZeta * kZeta) * std::sin(wd * t));
}

// The waveforms, in divisions from the top of the graticule at time t divisions.
double pulse(double t) { return 2.8 - 2.0 * (step_response(t - 2.0) - step_response(t - 7.0)); }

double damped_sine(double t) {
  // The sine below starts from zero at t = 1, so the flat part joins it without a jump.
  if (t < 1.0) return 4.6;
  return 4.6 - 1.4 * std::exp(-(t - 1.0) / 2.5) * std::sin(2 * std::numbers::pi * (t - 1.0));
}

double slow_sine(double t) { return 7.0 - 0.5 * std::sin(2 * std::numbers::pi * t / 4.0); }

// Sampling noise from a fixed generator, so that every display is the same.
class Noise {
 public:
  double next() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The low bits of such a
    // generator repeat soonest, so the value is taken from higher ones.
    state_ = state_ * 1103515245u + 12345u;
    // The result lies within 0.015 divisions of zero, about 0.7 of a pixel.
    return (static_cast<double>((state_ >> 16) & 0x7FFF) / 32767.0 - 0.5) * 0.03;
  }

 private:
  std::uint32_t state_ = 11801;
};

void draw_trace(FrameBuffer* f, double (*wave)(double), Ink ink, Noise* noise) {
  int previous = -1;
  for (int x = kLeft + 1; x < kRight; ++x) {
    const double t = (x - kLeft + 0.5) / kDiv;
    const double divs = std::clamp(wave(t) + noise->next(), 0.0, 8.0);
    const int y = kTop + static_cast<int>(std::lround(divs * kDiv));
    // Each column is filled from the previous level to this one, so steep edges stay joined: 100
    // followed by 130 paints rows 100 to 131. Levels start at kTop, so -1 can mark the first
    // column.
    const int from = previous < 0 ? y : std::min(previous, y);
    const int to = previous < 0 ? y : std::max(previous, y);
    // Two pixels thick, so that the trace holds up in print.
    for (int yy = from; yy <= to + 1; ++yy) {
      f->set(x, yy, ink);
      f->set(x + 1, yy, ink);
    }
    previous = y;
  }
}

// Channel label left of the graticule at the trace's resting level.
void draw_label(FrameBuffer* f, double level, Ink ink, std::string_view name) {
  const int y = kTop + static_cast<int>(std::lround(level * kDiv));
  // Text at scale 2 is 14 pixels high, so starting kGlyphHeight above y centres it. "M1" starts at
  // 80 - 8 - 24 = 48.
  draw_text(f, kLeft - 8 - kAdvance * static_cast<int>(name.size()), y - kGlyphHeight, kTextScale,
            ink, name);
  // The columns shrink from nine pixels to one, an arrowhead pointing right at the trace.
  for (int i = 0; i < 5; ++i) draw_vline(f, kLeft - 6 + i, y - (4 - i), y + (4 - i), ink);
}

void draw_trigger_mark(FrameBuffer* f, double t) {
  const int x = kLeft + static_cast<int>(std::lround(t * kDiv));
  // Rows shrink from 11 pixels to one, ending three pixels above the frame.
  for (int i = 0; i < 6; ++i) draw_hline(f, x - (5 - i), x + (5 - i), kTop - 8 + i, Ink::kMarker);
}

}  // namespace

FrameBuffer::FrameBuffer(int width, int height)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
              static_cast<std::uint8_t>(Ink::kBackground)) {}

void FrameBuffer::set(int x, int y, Ink ink) {
  // Points outside the buffer are dropped, so the drawing functions need no clipping of their own.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[index(x, y)] = static_cast<std::uint8_t>(ink);
}

void draw_text(FrameBuffer* frame, int x, int y, int scale, Ink ink, std::string_view text) {
  for (char c : text) {
    if (const Glyph* g = find_glyph(c)) {
      for (int row = 0; row < kGlyphHeight; ++row) {
        for (int col = 0; col < kGlyphWidth; ++col) {
          // Column 0 tests bit 4, the leftmost pixel of the glyph.
          if (!((*g)[row] & (0x10 >> col))) continue;
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx)
              frame->set(x + col * scale + dx, y + row * scale + dy, ink);
        }
      }
    }
    // A character without a glyph still takes up its cell, which is how spaces work.
    x += kCellWidth * scale;
  }
}

FrameBuffer render_scope_display() {
  FrameBuffer f(kDisplayWidth, kDisplayHeight);
  draw_graticule(&f);

  Noise noise;
  draw_trace(&f, slow_sine, Ink::kTrace3, &noise);
  draw_trace(&f, damped_sine, Ink::kTrace2, &noise);
  draw_trace(&f, pulse, Ink::kTrace1, &noise);
  // These levels repeat the resting levels inside the waveform functions, and the trigger mark's
  // 2.0 repeats the start of the pulse; change them together.
  draw_label(&f, 2.8, Ink::kTrace1, "M1");
  draw_label(&f, 4.6, Ink::kTrace2, "M2");
  draw_label(&f, 7.0, Ink::kTrace3, "M3");
  draw_trigger_mark(&f, 2.0);

  const int top = 10;
  draw_text(&f, kLeft, top, kTextScale, Ink::kTrace1, "M1 100mV/div");
  draw_text(&f, kLeft + 14 * kAdvance, top, kTextScale, Ink::kTrace2, "M2 50mV/div");
  // The factor is the text's length, 12 characters, so that its last cell ends at kRight; a
  // changed text needs a new count, here and in the readouts below.
  draw_text(&f, kRight - 12 * kAdvance, top, kTextScale, Ink::kTrace3, "M3 200mV/div");

  const int line1 = kBottom + 10;
  const int line2 = line1 + kCellHeight * kTextScale + 4;
  draw_text(&f, kLeft, line1, kTextScale, Ink::kText, "500ps/div");
  draw_text(&f, kRight - 18 * kAdvance, line1, kTextScale, Ink::kText, "Trig M1 Rise +20mV");
  draw_text(&f, kLeft, line2, kTextScale, Ink::kText, "M1 Rise 48.2ps");
  draw_text(&f, kRight - 15 * kAdvance, line2, kTextScale, Ink::kText, "M2 Freq 2.00GHz");
  return f;
}

}  // namespace harkopix::sim
