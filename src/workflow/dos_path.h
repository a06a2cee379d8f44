// From the storage path and file name as the user typed them (DOS form: "c:\images\scope1.TIF")
// to the Linux path where the file is created, at the moment it is created. The screen shows
// the typed path upper-cased (a to z only: "C:\IMAGES\SCOPE1.TIF"), and so do the messages.
// - "X:" stands for a directory: C: is the current directory unless HARKOPIX_DRIVE_C names
//   another, HARKOPIX_DRIVE_D and so on map the other drives; an unmapped drive is an error;
// - "\" and "/" both separate names; a path without a drive is a Linux path, relative or
//   absolute;
// - each name is written in the locale's encoding (disk_name.h); a name with a control byte
//   is refused, and so is a name beyond ASCII when the locale is not UTF-8;
// - an existing directory or file name is matched without regard to case (a to z): the one
//   typed exactly when it exists, else the only one that matches; more than one match and
//   none exactly as typed is an error, because upper-casing must not send a file elsewhere;
//   a new file gets the name as shown;
// - a target that is an existing directory is an error, and so is one that is not a regular
//   file (a FIFO, a device, a socket, a symbolic link to one); a link to a regular file, or a
//   dangling one, is followed when the file is stored.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/environment.h"
#include "base/status.h"
#include "workflow/disk_name.h"

namespace harkopix::workflow {

// Fails, saying what is wrong and what to do, for a control byte (with its position in the
// file name, or in the path before it), a name the encoding cannot hold, an unmapped drive, a
// directory that does not exist, an ambiguous name, a target that is a directory or not a
// regular file, or a path longer than the system accepts; `*out` is then untouched.
Status resolve_dos_path(std::string_view typed_path, NameEncoding encoding, const EnvLookup& env,
                        std::filesystem::path* out);

}  // namespace harkopix::workflow
