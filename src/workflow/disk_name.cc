/*
 * Converts names between the code page 437 bytes of the screen and the bytes the file system
 * holds. The two directions differ in strictness: going to disk, a name that does not fit is
 * refused whole, while coming back, what cannot be shown turns into '?', so text for the screen
 * always results but may not lead back to the file.
 */
#include "workflow/disk_name.h"

#include <cstdint>

#include "console/cp437.h"

namespace harkopix::workflow {
namespace {

bool is_control(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

NameEncoding name_encoding_from_locale() {
  return environment_locale_is_utf8() ? NameEncoding::kUtf8 : NameEncoding::kAscii;
}

std::size_t find_control_byte(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (is_control(static_cast<std::uint8_t>(name[i]))) return i;
  }
  return std::string_view::npos;
}

bool name_to_disk(std::string_view name, NameEncoding encoding, std::string* out) {
  std::string disk;
  disk.reserve(name.size());
  for (char c : name) {
    // Where char is signed, byte 0x8E is negative and would pass the ASCII test below without this
    // cast.
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      disk += c;
    } else if (encoding == NameEncoding::kUtf8) {
      disk += cp437_utf8(byte);
    } else {
      return false;
    }
  }
  *out = std::move(disk);
  return true;
}

std::string name_to_screen(std::string_view disk, NameEncoding encoding) {
  std::string shown;
  shown.reserve(disk.size());
  while (!disk.empty()) {
    const auto lead = static_cast<std::uint8_t>(disk[0]);
    if (encoding == NameEncoding::kAscii || lead < 0x80) {
      shown += lead < 0x80 && !is_control(lead) ? disk[0] : '?';
      disk.remove_prefix(1);
      continue;
    }
    // In UTF-8, C3 84 comes back as the one byte 0x8E. Each turn removes at least one byte, so the
    // loop ends.
    const Cp437FromUtf8 c = cp437_from_utf8(disk);
    shown += c.result == Cp437FromUtf8::Result::kByte ? static_cast<char>(c.byte) : '?';
    // An incomplete character at the end of the name is one unknown character.
    disk.remove_prefix(c.length > 0 ? c.length : disk.size());
  }
  return shown;
}

}  // namespace harkopix::workflow
