// Status: the one error type of the project. A Status is either ok or carries a code, what was
// being done when it failed (the context) and why it failed (the detail), both in plain words
// for the user. Values are small and copyable; no global error state exists anywhere.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace harkopix {

class Status {
 public:
  enum class Code {
    kOk,
    kInvalid,      // input that does not have the required form (a URI, a number, a file)
    kNotFound,     // a thing named does not exist (a library, a device, a directory)
    kUnavailable,  // a peer cannot be reached (connection refused, adapter absent)
    kTimeout,      // the peer did not answer within the time allowed
    kNoListener,   // nothing on the bus took the message
    kIoError,      // a read or write failed part-way
    kPermission,   // the system refused access
    kNoSpace,      // the disk is full, or the file may grow no further
    kAborted,      // the operation was stopped (a break, a closed connection)
    kInternal,     // a broken promise inside the program
  };

  Status() = default;  // ok

  static Status ok() { return Status(); }
  static Status invalid(std::string context, std::string detail) {
    return Status(Code::kInvalid, std::move(context), std::move(detail));
  }
  static Status not_found(std::string context, std::string detail) {
    return Status(Code::kNotFound, std::move(context), std::move(detail));
  }
  static Status unavailable(std::string context, std::string detail) {
    return Status(Code::kUnavailable, std::move(context), std::move(detail));
  }
  static Status timeout(std::string context, std::string detail) {
    return Status(Code::kTimeout, std::move(context), std::move(detail));
  }
  static Status no_listener(std::string context, std::string detail) {
    return Status(Code::kNoListener, std::move(context), std::move(detail));
  }
  static Status io_error(std::string context, std::string detail) {
    return Status(Code::kIoError, std::move(context), std::move(detail));
  }
  static Status permission(std::string context, std::string detail) {
    return Status(Code::kPermission, std::move(context), std::move(detail));
  }
  static Status no_space(std::string context, std::string detail) {
    return Status(Code::kNoSpace, std::move(context), std::move(detail));
  }
  static Status aborted(std::string context, std::string detail) {
    return Status(Code::kAborted, std::move(context), std::move(detail));
  }
  static Status internal(std::string context, std::string detail) {
    return Status(Code::kInternal, std::move(context), std::move(detail));
  }
  static Status with_code(Code code, std::string context, std::string detail) {
    return Status(code, std::move(context), std::move(detail));
  }

  bool is_ok() const { return code_ == Code::kOk; }
  explicit operator bool() const { return is_ok(); }
  Code code() const { return code_; }
  const std::string& context() const { return context_; }
  const std::string& detail() const { return detail_; }

  // "context: detail", or "ok". The text a user reads.
  std::string message() const;

  // The same failure seen from one level further out: "outer: context: detail" keeps the code.
  Status within(std::string_view outer) const;

 private:
  Status(Code code, std::string context, std::string detail)
      : code_(code), context_(std::move(context)), detail_(std::move(detail)) {}

  Code code_ = Code::kOk;
  std::string context_;
  std::string detail_;
};

}  // namespace harkopix
