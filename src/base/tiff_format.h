// Wire constants of TIFF files: byte orders, field types, tags and their values. They follow
// TIFF 6.0 (Adobe, 1992), and BigTIFF (the 64-bit-offset extension libtiff reads) as far as a
// reader needs to know how far a file reaches.
#pragma once

#include <cstdint>

namespace harkopix::tiff {

inline constexpr std::uint8_t kLittleEndian = 'I';  // "II" opens a little-endian file
inline constexpr std::uint8_t kBigEndian = 'M';     // "MM" a big-endian one
inline constexpr std::uint16_t kMagic = 42;         // classic TIFF: 32-bit offsets
inline constexpr std::uint16_t kBigMagic = 43;      // BigTIFF: 64-bit offsets
inline constexpr std::uint16_t kBigOffsetSize = 8;  // the BigTIFF header's offset byte size
inline constexpr std::uint16_t kTypeByte = 1;
inline constexpr std::uint16_t kTypeAscii = 2;
inline constexpr std::uint16_t kTypeShort = 3;
inline constexpr std::uint16_t kTypeLong = 4;
inline constexpr std::uint16_t kTypeRational = 5;
inline constexpr std::uint16_t kTypeLong8 = 16;

inline constexpr std::uint16_t kTagImageWidth = 256;
inline constexpr std::uint16_t kTagImageLength = 257;
inline constexpr std::uint16_t kTagBitsPerSample = 258;
inline constexpr std::uint16_t kTagCompression = 259;
inline constexpr std::uint16_t kTagPhotometric = 262;
inline constexpr std::uint16_t kTagStripOffsets = 273;
inline constexpr std::uint16_t kTagOrientation = 274;
inline constexpr std::uint16_t kTagSamplesPerPixel = 277;
inline constexpr std::uint16_t kTagRowsPerStrip = 278;
inline constexpr std::uint16_t kTagStripByteCounts = 279;
inline constexpr std::uint16_t kTagXResolution = 282;
inline constexpr std::uint16_t kTagYResolution = 283;
inline constexpr std::uint16_t kTagResolutionUnit = 296;
inline constexpr std::uint16_t kTagSoftware = 305;
inline constexpr std::uint16_t kTagColorMap = 320;
inline constexpr std::uint16_t kTagTileOffsets = 324;
inline constexpr std::uint16_t kTagTileByteCounts = 325;

inline constexpr std::uint16_t kCompressionNone = 1;
inline constexpr std::uint16_t kPhotometricWhiteIsZero = 0;
inline constexpr std::uint16_t kPhotometricBlackIsZero = 1;
inline constexpr std::uint16_t kPhotometricPalette = 3;
inline constexpr std::uint16_t kOrientationTopLeft = 1;
inline constexpr std::uint16_t kResolutionUnitInch = 2;

// Bytes of one value of a field type; 0 for a type this program does not know, which readers
// pass over.
constexpr std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8 (BigTIFF)
    case 17:  // SLONG8 (BigTIFF)
    case 18:  // IFD8 (BigTIFF)
      return 8;
    default:
      return 0;
  }
}

}  // namespace harkopix::tiff
