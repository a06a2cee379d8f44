/*
 * Upper-cases ASCII letters only, whatever the locale; other bytes, UTF-8 sequences included, stay
 * unchanged.
 */
#include "workflow/workflow_state.h"

namespace harkopix::workflow {

std::string upper_case(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace harkopix::workflow
