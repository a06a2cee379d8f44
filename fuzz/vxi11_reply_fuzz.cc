// Fuzz target: the VXI-11 replies the vxi11 back end decodes, from arbitrary bytes. The
// device_read and device_docmd replies are decoded straight into fixed buffers
// (gpib/vxi11_reply.h), which they must never overrun; the create_link, device_write and
// Device_Error (device_clear, destroy_link) replies with the rpcgen routines. Each decoding
// gets its own XDR stream over the whole input, and what it allocated is freed with xdr_free.
//
// Sources: this file, src/gpib/vxi11_reply.cc and the rpcgen output vxi11_xdr.c (from
// src/gpib/vxi11.x); libtirpc.
#include <rpc/rpc.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "gpib/vxi11_reply.h"
#include "gpib/vxi11_rpc.h"

namespace {

XDR decoder_over(const std::uint8_t* data, std::size_t size) {
  XDR xdrs;
  xdrmem_create(&xdrs, const_cast<char*>(reinterpret_cast<const char*>(data)),
                static_cast<u_int>(size), XDR_DECODE);
  return xdrs;
}

template <class Reply>
void decode(const std::uint8_t* data, std::size_t size, bool_t (*routine)(XDR*, Reply*)) {
  XDR xdrs = decoder_over(data, size);
  Reply reply{};
  routine(&xdrs, &reply);
  xdr_free(harkopix::vxi11::xdr_proc(routine), reinterpret_cast<char*>(&reply));
  xdr_destroy(&xdrs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;

  std::array<std::uint8_t, 256> buffer{};
  harkopix::vxi11::ReadInto read{buffer.data(), static_cast<u_int>(buffer.size())};
  XDR xdrs = decoder_over(data, size);
  if (harkopix::vxi11::xdr_read_into(&xdrs, &read, 0) && read.count > read.capacity)
    __builtin_trap();  // a count the buffer cannot hold
  xdr_destroy(&xdrs);

  harkopix::vxi11::DocmdInto docmd{buffer.data(), 64};
  xdrs = decoder_over(data, size);
  if (harkopix::vxi11::xdr_docmd_into(&xdrs, &docmd, 0) && docmd.count > docmd.capacity)
    __builtin_trap();
  xdr_destroy(&xdrs);

  decode(data, size, xdr_Create_LinkResp);
  decode(data, size, xdr_Device_WriteResp);
  decode(data, size, xdr_Device_Error);
  return 0;
}
