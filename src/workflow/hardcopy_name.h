// The name a hardcopy gets when no name is given: MODEL-YYYYMMDD-HHMMSS.tif, from the model the
// scope named in its identification and the local time of the capture. The model is made safe
// for a file name first. Pure functions; thread-safe.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace harkopix::workflow {

// The extension of an automatic name: lower case, as Linux names go (the menu's DOS names
// take kTiffExtension).
inline constexpr std::string_view kAutomaticExtension = ".tif";

// The model as one piece of a file name: letters, digits, '+', '-', '.' and '_' kept as the
// scope wrote them, any other byte (a '/', a blank, a control or non-ASCII byte) as '_'; a
// leading '.' (a hidden file) as '_' too; "scope" for a model with nothing in it.
std::string file_name_safe_model(std::string_view model);

// "11801B-20261222-143005.tif" for the model and that broken-down local time.
std::string automatic_hardcopy_name(std::string_view model, const std::tm& local_time);

}  // namespace harkopix::workflow
