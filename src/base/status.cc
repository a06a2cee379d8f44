/*
 * Joins context and detail for the reader, with no stray colon when one is empty.
 */
#include "base/status.h"

namespace harkopix {

std::string Status::message() const {
  if (is_ok()) return "ok";
  if (context_.empty()) return detail_;
  if (detail_.empty()) return context_;
  return context_ + ": " + detail_;
}

// Context "b" and detail "c" within "a" become context "a: b", detail still "c".
Status Status::within(std::string_view outer) const {
  if (is_ok()) return *this;
  std::string context(outer);
  if (!context_.empty()) context += ": " + context_;
  return Status(code_, std::move(context), detail_);
}

}  // namespace harkopix
