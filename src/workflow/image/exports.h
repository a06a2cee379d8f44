// The forms a stored hardcopy can be exported to beside its TIFF: one row each, with the name
// messages use, the extension, the setting that asks for it (--png, png = yes) and the writer
// that makes it from the stored TIFF. A new form is a writer and a row here; the menu and the
// one-shot capture both take every row (workflow/transfer.h). The wanted ones travel as one
// Exports value, parsed from the command line and the configuration file.
#pragma once

#include <bitset>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"

namespace harkopix::workflow {

// What a file made beside a hardcopy does with a file of its name: replaces a regular one (a
// symbolic link followed to it), or leaves any file as it was and is not written (beside a
// hardcopy stored under a name no file had).
enum class BesideName { kReplace, kNew };

// What an export may tell of the hardcopy besides its pixels, as text: the scope's
// identification reply as it came, and a description (orientation, colour, interface, address).
struct HardcopyFacts {
  std::string source;
  std::string description;
  std::time_t created = 0;  // when it was stored; 0: now
};

// Writes the export of the TIFF at `tiff_path` beside it; *out names the file whatever happens.
using ExportWriter = Status (*)(const std::filesystem::path& tiff_path, const HardcopyFacts& facts,
                                std::filesystem::path* out, BesideName name);

struct ExportFormat {
  std::string_view name;       // in messages: "The PNG was not written"
  std::string_view setting;    // the option (--png) and the configuration file's setting
  std::string_view extension;  // in upper case; in lower case beside a TIFF named so
  ExportWriter write;
};

Status write_png_export(const std::filesystem::path& tiff_path, const HardcopyFacts& facts,
                        std::filesystem::path* out, BesideName name);

inline constexpr ExportFormat kExportFormats[] = {
    {"PNG", "png", ".PNG", write_png_export},
};
inline constexpr std::size_t kExportCount = std::size(kExportFormats);

// The exports wanted, a bit for each row of kExportFormats.
using Exports = std::bitset<kExportCount>;

// The row whose setting is `setting`, or kExportCount.
std::size_t export_by_setting(std::string_view setting);

}  // namespace harkopix::workflow
