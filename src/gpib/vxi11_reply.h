// VXI-11 replies that carry bytes, decoded straight into the caller's buffer instead of one
// the XDR layer allocates: the device_read reply (Device_ReadResp: error, reason, opaque
// data<>), so that a hardcopy block lands where the read-to-file operation wants it, and the
// device_docmd reply (Device_DocmdResp: error, opaque data_out<>). The buffer's size bounds
// what a gateway can make us take: rpcgen's routines allocate whatever length a reply claims
// (up to 4 GiB) before they find that the bytes are not there. Plain functions, no state.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>

namespace harkopix::vxi11 {

// The reply's fields. `data` and `capacity` are the caller's; the decoder sets the rest.
struct ReadInto {
  std::uint8_t* data;
  u_int capacity;
  long error = 0;
  long reason = 0;
  u_int count = 0;  // bytes stored at data; meaningful only when the decoding succeeded
};

// The XDR routine of a ReadInto, for clnt_call's result (called with a ReadInto*). Fails,
// without writing past `capacity`, when the reply holds more bytes than that or ends early.
bool_t xdr_read_into(XDR* xdrs, void* read_into, u_int);

// The same for a device_docmd reply.
struct DocmdInto {
  std::uint8_t* data;
  u_int capacity;
  long error = 0;
  u_int count = 0;
};

bool_t xdr_docmd_into(XDR* xdrs, void* docmd_into, u_int);

}  // namespace harkopix::vxi11
