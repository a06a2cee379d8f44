// The VXI-11 protocol as this program uses it (VXI-11 Rev 1.0, with VXI-11.2 for LAN/GPIB
// gateways and VXI-11.3 for instruments): the rpcgen output of vxi11.x, without the procedure
// number macros rpcgen defines (they are lower-case words such as device_clear that would
// rewrite any C++ name of that spelling), and the protocol's constants; the error codes are in
// vxi11_errors.h.
#pragma once

#include <rpc/rpc.h>

#include "protocol/vxi11_errors.h"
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
inline constexpr rpcproc_t kDeviceLock = 18;
inline constexpr rpcproc_t kDeviceUnlock = 19;
inline constexpr rpcproc_t kDeviceDocmd = 22;
inline constexpr rpcproc_t kDestroyLink = 23;

// The flags sent: END with the last byte of a device_write; waitlock on device_lock, and on
// every call made while the link holds its lock (each then carries a lock_timeout). No
// termination character is set, so that flag is not.
inline constexpr long kFlagWaitLock = 0x1;
inline constexpr long kFlagEnd = 0x8;

// device_read reasons; 0 with no error means "read again". No termination character is set,
// so the reason for one (2) does not come.
inline constexpr long kReasonReqCnt = 1;
inline constexpr long kReasonEnd = 4;

// device_docmd commands.
inline constexpr long kCmdInterfaceClear = 0x020010;

}  // namespace harkopix::vxi11
