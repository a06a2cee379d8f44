/*
 * Builds a file name from a scope's model and a local time, replacing in the model what is not
 * kept in a name.
 */
#include "workflow/hardcopy_name.h"

#include <cstdio>

namespace harkopix::workflow {
namespace {

bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string file_name_safe_model(std::string_view model) {
  std::string safe;
  // One '_' for each replaced byte, so the length stays: "A 7/B" becomes "A_7_B".
  for (char c : model) safe += kept(c) ? c : '_';
  if (safe.empty()) return "scope";
  if (safe.front() == '.') safe.front() = '_';
  return safe;
}

std::string automatic_hardcopy_name(std::string_view model, const std::tm& local_time) {
  char stamp[80];
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 give "202612".
  std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", local_time.tm_year + 1900,
                local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min,
                local_time.tm_sec);
  return file_name_safe_model(model) + stamp + std::string(kAutomaticExtension);
}

}  // namespace harkopix::workflow
