// Names on disk as the user typed and saw them. A typed name is bytes of code page 437, each the
// character shown on screen; the file system takes names in the locale's encoding. In a UTF-8
// locale each byte becomes the UTF-8 form of its character ("Ä", byte 0x8E, is C3 84); in any
// other locale only ASCII is written as it is shown, so other names are refused. Names read from
// the file system come back to code page 437 for the screen. Control bytes never belong in a
// name. Plain functions; thread-safe except name_encoding_from_locale().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace harkopix::workflow {

enum class NameEncoding {
  kUtf8,   // a UTF-8 locale: every character of the code page can be written
  kAscii,  // any other locale: ASCII alone
};

// The encoding of the environment's locale, asked as the screen asks it (GlyphSet::from_locale);
// the program's own locale is left as it was. Not thread-safe: it switches LC_CTYPE for a moment.
NameEncoding name_encoding_from_locale();

// The index of the first control byte (0x00 to 0x1F, 0x7F) in `name`, or npos.
std::size_t find_control_byte(std::string_view name);

// `name` (code page 437, without control bytes) as the file system gets it. False, with `*out`
// untouched, when the encoding cannot hold it: a byte beyond ASCII with kAscii.
bool name_to_disk(std::string_view name, NameEncoding encoding, std::string* out);

// A name or path read from the file system, in code page 437 for the screen. A character that
// the code page lacks, a control character and a byte that is not of the encoding become '?'.
std::string name_to_screen(std::string_view disk, NameEncoding encoding);

}  // namespace harkopix::workflow
