// The VXI-11 device_docmd reply (Device_DocmdResp: error, opaque data_out<>), decoded straight
// into the caller's buffer instead of one the XDR layer allocates. The buffer's size bounds
// what a gateway can make us take: rpcgen's routines allocate whatever length a reply claims
// (up to 4 GiB) before they find that the bytes are not there. The device_read reply, which
// carries the hardcopy, is read piece by piece by the RPC connection itself
// (gpib/rpc_connection.h). Plain functions, no state.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>

namespace harkopix::vxi11 {

// The reply's fields. `data` and `capacity` are the caller's; the decoder sets the rest.
struct DocmdInto {
  std::uint8_t* data;
  u_int capacity;
  long error = 0;
  u_int count = 0;
};

// The XDR routine of a DocmdInto, for the call's result (called with a DocmdInto*). Fails,
// without writing past `capacity`, when the reply holds more bytes than that or ends early.
bool_t xdr_docmd_into(XDR* xdrs, void* docmd_into, u_int);

}  // namespace harkopix::vxi11
