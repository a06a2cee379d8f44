// The file a hardcopy is stored in: the scope's TIFF byte stream as it came, named by the menu
// entry and this extension. Beside it in this folder are the facts of the format that the
// capture judges a hardcopy by (how far a TIFF reaches, whether a message is a whole one), and
// the PNG that may be written from the stored TIFF (png_export.h).
#pragma once

#include <string_view>

namespace harkopix::workflow {

inline constexpr std::string_view kTiffExtension = ".TIF";
inline constexpr std::string_view kTiffLongExtension = ".TIFF";  // as other programs name TIFFs
// The PNG beside a TIFF; in lower case beside a TIFF whose extension is not in upper case.
inline constexpr std::string_view kPngExtension = ".PNG";

}  // namespace harkopix::workflow
