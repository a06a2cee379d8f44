// From the storage path as the user sees it (DOS form, upper-cased: "C:\IMAGES\SCOPE1.TIF") to
// the Linux path where the file is created, at the moment it is created:
// - "X:" stands for a directory: C: is the current directory unless HARKOPIX_DRIVE_C names
//   another, HARKOPIX_DRIVE_D and so on map the other drives; an unmapped drive is an error;
// - "\" and "/" both separate names; a path without a drive is a Linux path, relative or
//   absolute;
// - each existing directory or file name is matched without regard to case when no exact
//   match exists (upper-casing must not send a file elsewhere); more than one such match is
//   an error; a new file keeps the name as shown.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/status.h"
#include "gpib/gpib_config.h"

namespace harkopix::workflow {

// Fails, saying what is wrong and what to do, for an unmapped drive, a directory that does not
// exist, an ambiguous name, or a path longer than the system accepts.
Status resolve_dos_path(std::string_view dos_path, const gpib::EnvLookup& env,
                        std::filesystem::path* out);

}  // namespace harkopix::workflow
