// The error codes of VXI-11 (VXI-11 Rev 1.0, Device_ErrorCode), one row each in a table: the
// number, a short name, the document's words for it, and the Status code a failure with it
// becomes in this program; and the words a message gives for a code. Constants and lookups
// only; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace harkopix::vxi11 {

inline constexpr long kErrNone = 0;
inline constexpr long kErrSyntax = 1;
inline constexpr long kErrNotAccessible = 3;
inline constexpr long kErrInvalidLink = 4;
inline constexpr long kErrParameter = 5;
inline constexpr long kErrNoChannel = 6;
inline constexpr long kErrNotSupported = 8;
inline constexpr long kErrNoResources = 9;
inline constexpr long kErrLocked = 11;
inline constexpr long kErrNoLock = 12;
inline constexpr long kErrIoTimeout = 15;
inline constexpr long kErrIoError = 17;
inline constexpr long kErrInvalidAddress = 21;
inline constexpr long kErrAbort = 23;
inline constexpr long kErrChannelEstablished = 29;

struct ErrorRow {
  long number;
  const char* name;   // "io_timeout"
  const char* words;  // the document's: "I/O timeout"
  Status::Code code;  // kOk for kErrNone alone
};

inline constexpr ErrorRow kErrorTable[] = {
    {kErrNone, "none", "no error", Status::Code::kOk},
    {kErrSyntax, "syntax", "syntax error", Status::Code::kInvalid},
    {kErrNotAccessible, "not_accessible", "device not accessible", Status::Code::kNoListener},
    {kErrInvalidLink, "invalid_link", "invalid link identifier", Status::Code::kIoError},
    {kErrParameter, "parameter", "parameter error", Status::Code::kInvalid},
    {kErrNoChannel, "no_channel", "channel not established", Status::Code::kIoError},
    {kErrNotSupported, "not_supported", "operation not supported", Status::Code::kIoError},
    {kErrNoResources, "no_resources", "out of resources", Status::Code::kUnavailable},
    {kErrLocked, "locked", "device locked by another link", Status::Code::kUnavailable},
    {kErrNoLock, "no_lock", "no lock held by this link", Status::Code::kIoError},
    {kErrIoTimeout, "io_timeout", "I/O timeout", Status::Code::kTimeout},
    {kErrIoError, "io_error", "I/O error", Status::Code::kIoError},
    {kErrInvalidAddress, "invalid_address", "invalid address", Status::Code::kNoListener},
    {kErrAbort, "abort", "abort", Status::Code::kAborted},
    {kErrChannelEstablished, "channel_established", "channel already established",
     Status::Code::kIoError},
};

// The row of `code`, or nullptr for a code the document does not define.
constexpr const ErrorRow* error_row(long code) {
  for (const ErrorRow& row : kErrorTable)
    if (row.number == code) return &row;
  return nullptr;
}

// The document's words for an error code, "" for one it does not define.
constexpr const char* error_text(long code) {
  const ErrorRow* row = error_row(code);
  return row ? row->words : "";
}

// A Device_ErrorCode as the XDR decode left it in a long: a signed 32-bit number. libtirpc's
// xdr_long gives the word without its sign where a long has 64 bits (0xFFFFFFFF as
// 4294967295), so the low 32 bits are taken as the signed number they are (-1).
constexpr long signed_error(long decoded) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(decoded));
}

// An error code as a message gives it: "error 11: device locked by another link",
// "error -1: unknown error".
inline std::string error_words(long decoded) {
  const long code = signed_error(decoded);
  const char* text = error_text(code);
  return "error " + std::to_string(code) + ": " + (*text ? text : "unknown error");
}

}  // namespace harkopix::vxi11
