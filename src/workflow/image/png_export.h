// A PNG beside a stored hardcopy, for reports: the TIFF read back from its file (never from the
// transfer) through libtiff and written with libpng under the same name with .png. The pixels
// stay as they are: a bilevel hardcopy becomes a 1-bit grey PNG (a min-is-white TIFF's bits
// inverted, as PNG's 0 is black), a palette one a palette PNG of the same depth and colours,
// grey and RGB ones the same; the resolution goes along. The TIFF itself is only read. The PNG
// is written as the hardcopy is: into a temporary file beside it, renamed over the name only
// when whole, so a failure (a fatal signal too) leaves no part of a PNG and an earlier PNG of
// that name as it was. Text chunks tell the Software (harkopix and its version) and, with the
// facts of the hardcopy, its Creation Time (RFC 1123), Source (the scope's reply) and
// Description, each in printable ASCII (any other byte shown as '?'). Memory holds a row or two,
// whatever the size of the image. Plain functions, for one thread at a time (the temporary file is
// registered with base/last_resort).
#pragma once

#include <filesystem>

#include "base/status.h"
#include "workflow/image/exports.h"

namespace harkopix::workflow {

// The PNG's name for the TIFF at `tiff_path`: a .tif or .tiff extension becomes .PNG when it is
// in upper case (the menu's SCOPE1.TIF), else .png; any other name gets .png appended, so the
// PNG never takes the TIFF's own name (shot.png becomes shot.png.png).
std::filesystem::path png_path_beside(const std::filesystem::path& tiff_path);

// Writes the PNG of the TIFF at `tiff_path` at png_path_beside(tiff_path), which *png_path tells
// whatever happens. On failure nothing is left of the new PNG and the Status has "making PNG"
// as its outer context: kInvalid for a TIFF that is not one libtiff reads or not in a form a
// PNG takes as it is (compressed, tiled, 16 bits a sample, ...: the reason named), errno's
// code for a file that cannot be read or written, kNoSpace when memory ran out (an image larger
// than TiffDecoder::kMaxSide either way is refused before any is asked for; std::bad_alloc leaves
// this function only when not even the words of the failure could be made, before anything was
// done). The caller reports it; the stored TIFF is
// no less stored. With BesideName::kNew a file that has the PNG's name is left as it was (and
// the PNG not written): for a hardcopy stored under a name no file had. With kReplace only a
// regular file is replaced, a symbolic link followed to it (AtomicFile::create_replacing).
Status write_png_beside(const std::filesystem::path& tiff_path, std::filesystem::path* png_path,
                        BesideName name = BesideName::kReplace,
                        const HardcopyFacts* facts = nullptr);

}  // namespace harkopix::workflow
