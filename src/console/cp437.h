// Code page 437, the PC character set that the Screen holds, and its way to and from a terminal.
// Every byte 0 to 255 has a glyph, control bytes included (0x1B is the arrow '←'), so that no
// byte of screen content ever reaches a terminal as a control byte. Typed UTF-8 comes back as the
// code-page-437 byte of its character. Plain functions over constant tables; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harkopix {

// The Unicode character that shows the byte (0x00 and 0xFF show as blanks, as on a PC).
char32_t cp437_to_unicode(std::uint8_t byte);

// The byte's glyph as UTF-8, one to three bytes; never a control character.
std::string_view cp437_utf8(std::uint8_t byte);

// The byte's glyph for a terminal that is not UTF-8: printable ASCII as itself, 0x00 and 0xFF as
// a blank, anything else as '?'.
char cp437_ascii(std::uint8_t byte);

// Whether the environment's locale (LC_ALL, LC_CTYPE, LANG) has the codeset UTF-8. LC_CTYPE is
// switched for the question alone: the program's own locale is left as it was. Not thread-safe.
bool environment_locale_is_utf8();

// How a terminal shows the code page: UTF-8 glyphs or the ASCII stand-ins.
class GlyphSet {
 public:
  explicit GlyphSet(bool utf8) : utf8_(utf8) {}
  // UTF-8 glyphs when the environment's locale is UTF-8 (environment_locale_is_utf8).
  static GlyphSet from_locale();

  bool utf8() const { return utf8_; }
  std::string_view glyph(std::uint8_t byte) const;
  // The glyphs of the bytes, one after another: bytes from an instrument made safe to show.
  std::string text(std::string_view bytes) const;

 private:
  bool utf8_;
};

// One typed character from UTF-8 input. `length` is how many bytes it took (at least 1 unless
// the input is incomplete).
struct Cp437FromUtf8 {
  enum class Result {
    kByte,           // `byte` is the character's code-page-437 byte
    kNotInCodePage,  // a valid character that code page 437 does not have
    kIncomplete,     // the bytes so far begin a character; more are needed
    kInvalid,        // not UTF-8; skip `length` bytes
  };
  Result result = Result::kInvalid;
  std::uint8_t byte = 0;
  std::size_t length = 0;
};

// Decodes the character at the start of `bytes` (not empty). Only printable bytes come back:
// the glyphs of the control bytes (such as '←' for 0x1B) count as not in the code page, so that
// typing cannot put a control byte into a text.
Cp437FromUtf8 cp437_from_utf8(std::string_view bytes);

}  // namespace harkopix
