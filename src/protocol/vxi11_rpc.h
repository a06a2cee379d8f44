// The VXI-11 protocol as this program uses it (VXI-11 Rev 1.0, with VXI-11.2 for LAN/GPIB
// gateways and VXI-11.3 for instruments): the rpcgen output of vxi11.x, without the procedure
// number macros rpcgen defines (they are lower-case words such as device_clear that would
// rewrite any C++ name of that spelling), and the protocol's constants.
#pragma once

#include <rpc/rpc.h>

#include "vxi11.h"

#undef device_abort
#undef create_link
#undef device_write
#undef device_read
#undef device_readstb
#undef device_trigger
#undef device_clear
#undef device_remote
#undef device_local
#undef device_lock
#undef device_unlock
#undef device_enable_srq
#undef device_docmd
#undef destroy_link
#undef create_intr_chan
#undef destroy_intr_chan
#undef device_intr_srq

// The server dispatchers rpcgen writes (its header does not declare them).
extern "C" {
void device_async_1(struct svc_req* request, SVCXPRT* transport);
void device_core_1(struct svc_req* request, SVCXPRT* transport);
void device_intr_1(struct svc_req* request, SVCXPRT* transport);
}

namespace harkopix::vxi11 {

// An XDR routine as the RPC calls take it. The routines have differing prototypes; the
// library calls each with the arguments it expects.
template <class F>
xdrproc_t xdr_proc(F* routine) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

// Core channel procedures.
inline constexpr rpcproc_t kCreateLink = 10;
inline constexpr rpcproc_t kDeviceWrite = 11;
inline constexpr rpcproc_t kDeviceRead = 12;
inline constexpr rpcproc_t kDeviceClear = 15;
inline constexpr rpcproc_t kDeviceDocmd = 22;
inline constexpr rpcproc_t kDestroyLink = 23;

// Flags.
inline constexpr long kFlagWaitLock = 0x1;
inline constexpr long kFlagEnd = 0x8;
inline constexpr long kFlagTermCharSet = 0x80;

// device_read reasons; 0 with no error means "read again".
inline constexpr long kReasonReqCnt = 1;
inline constexpr long kReasonChr = 2;
inline constexpr long kReasonEnd = 4;

// device_docmd commands.
inline constexpr long kCmdInterfaceClear = 0x020010;

// Error codes.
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

// The document's words for an error code, "" for one it does not define.
constexpr const char* error_text(long code) {
  switch (code) {
    case kErrNone:
      return "no error";
    case kErrSyntax:
      return "syntax error";
    case kErrNotAccessible:
      return "device not accessible";
    case kErrInvalidLink:
      return "invalid link identifier";
    case kErrParameter:
      return "parameter error";
    case kErrNoChannel:
      return "channel not established";
    case kErrNotSupported:
      return "operation not supported";
    case kErrNoResources:
      return "out of resources";
    case kErrLocked:
      return "device locked by another link";
    case kErrNoLock:
      return "no lock held by this link";
    case kErrIoTimeout:
      return "I/O timeout";
    case kErrIoError:
      return "I/O error";
    case kErrInvalidAddress:
      return "invalid address";
    case kErrAbort:
      return "abort";
    case kErrChannelEstablished:
      return "channel already established";
    default:
      return "";
  }
}

}  // namespace harkopix::vxi11
