/*
 * Ties the table of export forms to the PNG writer and finds a row by its setting; an unknown
 * setting runs to the end, no valid index.
 */
#include "workflow/image/exports.h"

#include "workflow/image/png_export.h"

namespace harkopix::workflow {

Status write_png_export(const std::filesystem::path& tiff_path, const HardcopyFacts& facts,
                        std::filesystem::path* out, BesideName name) {
  return write_png_beside(tiff_path, out, name, &facts);
}

std::size_t export_by_setting(std::string_view setting) {
  std::size_t row = 0;
  while (row < kExportCount && kExportFormats[row].setting != setting) ++row;
  return row;
}

}  // namespace harkopix::workflow
