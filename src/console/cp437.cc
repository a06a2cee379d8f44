/*
 * Translates between code-page-437 bytes and Unicode in both directions, with one 256-entry table
 * behind both. For output, a byte becomes the UTF-8 form of its table entry or, where the locale
 * is not UTF-8, a single ASCII character. For input, a UTF-8 sequence is decoded and checked, then
 * its code point is looked up backwards in the upper half of the table. No decoding state is kept
 * between calls, so an unfinished sequence has to be offered again with more bytes.
 */
#include "console/cp437.h"

#include <langinfo.h>
#include <strings.h>

#include <array>
#include <clocale>
#include <string>

namespace harkopix {
namespace {

// Indexed by the byte itself. Every entry lies below 0x10000, which encode() relies on.
constexpr std::array<char32_t, 256> kUnicode = {
    // 0x00-0x1F: the PC's glyphs for the control bytes.
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    // 0x20-0x7F: ASCII, with the house glyph for 0x7F.
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  //
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  //
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  //
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  //
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  //
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  //
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    // 0x80-0xFF: accented letters, box drawing, Greek and mathematics.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// The bytes carry no terminator, so only `size` tells where the glyph ends.
struct Utf8Glyph {
  std::array<char, 4> bytes{};
  std::size_t size = 0;
};

// Has no four-byte form, which the table never needs. For byte 0xB1 the entry 0x2592 splits into
// 2, 0x16 and 0x12, giving E2 96 92.
Utf8Glyph encode(char32_t cp) {
  Utf8Glyph g;
  if (cp < 0x80) {
    g.bytes[g.size++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    g.bytes[g.size++] = static_cast<char>(0xC0 | (cp >> 6));
    g.bytes[g.size++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    g.bytes[g.size++] = static_cast<char>(0xE0 | (cp >> 12));
    g.bytes[g.size++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    g.bytes[g.size++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return g;
}

// Built on the first call and kept until the program ends, so views into it stay valid.
const std::array<Utf8Glyph, 256>& utf8_table() {
  static const std::array<Utf8Glyph, 256> table = [] {
    std::array<Utf8Glyph, 256> t;
    for (int b = 0; b < 256; ++b) t[b] = encode(kUnicode[b]);
    return t;
  }();
  return table;
}

// Also true for every byte from 0x80 up; a caller that wants ASCII has to test for that itself.
bool printable(std::uint8_t byte) { return byte >= 0x20 && byte != 0x7F; }

// The byte for a character typed, or -1. A few look-alikes that keyboards produce are taken too.
int byte_for(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  // Starting at 0x80 leaves out the glyphs of the control bytes and of 0x7F: typing U+263A gives
  // -1, not the control byte 0x01.
  for (int b = 0x80; b < 256; ++b) {
    if (kUnicode[b] == cp) return b;
  }
  switch (cp) {
    case 0x03B2:
      return 0xE1;  // Greek beta for the sharp s
    case 0x03BC:
      return 0xE6;  // Greek mu for the micro sign
    case 0x2126:
      return 0xEA;  // the ohm sign for omega
    case 0x2208:
      return 0xEE;  // element-of for epsilon
    default:
      return -1;
  }
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) { return kUnicode[byte]; }

std::string_view cp437_utf8(std::uint8_t byte) {
  const Utf8Glyph& g = utf8_table()[byte];
  return std::string_view(g.bytes.data(), g.size);
}

// Gives exactly one character per byte, so columns stay aligned: 0x41 stays 'A', while 0xC4 and
// the control byte 0x1B both become '?'.
char cp437_ascii(std::uint8_t byte) {
  if (byte == 0x00 || byte == 0xFF) return ' ';
  if (printable(byte) && byte < 0x80) return static_cast<char>(byte);
  return '?';
}

bool environment_locale_is_utf8() {
  // Switching LC_CTYPE for the question alone keeps byte-wise functions such as toupper() in
  // the "C" locale for the rest of the program.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied because the next setlocale() call may overwrite the string that `current` points to.
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  // Null means that the environment names a locale the system cannot provide; the answer is then
  // false and output falls back to ASCII.
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

GlyphSet GlyphSet::from_locale() { return GlyphSet(environment_locale_is_utf8()); }

std::string_view GlyphSet::glyph(std::uint8_t byte) const {
  if (utf8_) return cp437_utf8(byte);
  // Static because the returned view points into it and must outlive the call.
  static const std::array<char, 256> ascii = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = cp437_ascii(static_cast<std::uint8_t>(b));
    return t;
  }();
  return std::string_view(&ascii[byte], 1);
}

std::string GlyphSet::text(std::string_view bytes) const {
  std::string shown;
  for (char c : bytes) shown += glyph(static_cast<std::uint8_t>(c));
  return shown;
}

// `bytes` must not be empty. The last value of each result is the number of bytes it accounts for.
// C3 A4 decodes to 0xE4, which is byte 0x84, with a count of 2.
Cp437FromUtf8 cp437_from_utf8(std::string_view bytes) {
  using Result = Cp437FromUtf8::Result;
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    if (!printable(lead)) return {Result::kNotInCodePage, 0, 1};
    return {Result::kByte, lead, 1};
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    // Continuation bytes, leads that could only begin an overlong pair (C0, C1) and leads beyond
    // Unicode (F5 and up) are rejected singly, so decoding can resume at the next byte.
    return {Result::kInvalid, 0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // What is there so far is a possible beginning, so nothing is consumed.
    if (i >= bytes.size()) return {Result::kIncomplete, 0, 0};
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    // The offending byte is not counted, as it may start a character of its own: E2 41 rejects E2
    // alone and leaves 41.
    if ((b & 0xC0) != 0x80) return {Result::kInvalid, 0, i};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Two-byte forms need no test here, since their leads start at C2. E0 80 AF would decode to
  // 0x2F, below 0x800, and is refused.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {Result::kInvalid, 0, length};
  }
  const int b = byte_for(cp);
  // The whole sequence is counted, so one unsupported character gives one result rather than one
  // per byte.
  if (b < 0) return {Result::kNotInCodePage, 0, length};
  return {Result::kByte, static_cast<std::uint8_t>(b), length};
}

}  // namespace harkopix
