/*
 * Ties the export table to the configuration file: one function offers a yes-or-no setting per
 * table row, the other turns the parsed names and values back into a set of rows.
 */
#include "cli/export_settings.h"

#include <string>

namespace harkopix::cli {
namespace {

// An empty result means the value is good, anything else is the message. Case counts, so "Yes" is
// refused.
std::string check_yes_no(std::string_view name, std::string_view value) {
  if (value == "yes" || value == "no") return "";
  const std::string n(name);
  if (value.empty()) return "no value after '" + n + " ='; write " + n + " = yes or " + n + " = no";
  return n + " is yes or no, not \"" + std::string(value) + "\"";
}

}  // namespace

std::vector<gpib::OwnedSetting> export_file_settings() {
  std::vector<gpib::OwnedSetting> settings;
  for (const workflow::ExportFormat& format : workflow::kExportFormats)
    settings.push_back({format.setting, std::string(format.setting) + " = yes", check_yes_no});
  return settings;
}

workflow::Exports exports_in(const gpib::Configuration& config) {
  workflow::Exports exports;
  for (const auto& [name, value] : config.owned) {
    const std::size_t row = workflow::export_by_setting(name);
    // A row at or past kExportCount means the name is no export, and it is passed over.
    if (row < workflow::kExportCount && value == "yes") exports.set(row);
  }
  return exports;
}

}  // namespace harkopix::cli
