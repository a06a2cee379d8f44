// The file a hardcopy is stored in: the scope's TIFF byte stream as it came, named by the menu
// entry and this extension. Beside it in this folder are the facts of the format that the
// capture judges a hardcopy by (how far a TIFF reaches, whether a message is a whole one), and
// where another format written from the hardcopy belongs.
#pragma once

#include <string_view>

namespace harkopix::workflow {

inline constexpr std::string_view kTiffExtension = ".TIF";

}  // namespace harkopix::workflow
