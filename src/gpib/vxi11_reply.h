// The device_read reply of VXI-11 (Device_ReadResp: error, reason, opaque data<>) decoded
// straight into the caller's buffer instead of a buffer the XDR layer allocates: a hardcopy
// block lands where the read-to-file operation wants it, and the buffer's size bounds what a
// gateway can make us take. Plain functions, no state of their own.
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

}  // namespace harkopix::vxi11
