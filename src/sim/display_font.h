// The small bitmap font of the simulated scope's display readouts: 5x7 glyphs in a 6x9 cell,
// only the characters that the readouts use. Glyphs are constant data; thread-safe.
#pragma once

#include <array>
#include <cstdint>

namespace harkopix::sim {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kCellWidth = 6;   // glyph and one column of space
inline constexpr int kCellHeight = 9;  // glyph, a descender row and one row of space

// Seven rows, top first; bit 4 of each row is the leftmost column.
using Glyph = std::array<std::uint8_t, kGlyphHeight>;

// The glyph of `c`, or nullptr when the font has none (a blank is drawn as nothing, too).
const Glyph* find_glyph(char c);

}  // namespace harkopix::sim
