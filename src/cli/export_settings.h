// The exports of workflow/image/exports.h as the configuration file sets them: one setting for
// each row of the table, by its setting's name, yes or no (png = yes). The GPIB layer reads the
// file and hands these lines back (gpib::OwnedSetting); here they become the Exports wanted.
#pragma once

#include <vector>

#include "gpib/config_text.h"
#include "workflow/image/exports.h"

namespace harkopix::cli {

// The settings the configuration file may hold beside the interface: one for each export.
std::vector<gpib::OwnedSetting> export_file_settings();

// The exports a parsed configuration asks for (the lines of export_file_settings() that say yes).
workflow::Exports exports_in(const gpib::Configuration& config);

}  // namespace harkopix::cli
