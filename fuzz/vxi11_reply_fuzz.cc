// Fuzz target: the VXI-11 replies the vxi11 back end decodes, from arbitrary bytes. The
// device_docmd reply is decoded straight into a fixed buffer (gpib/vxi11_reply.h): it decodes
// exactly when the input is well formed (the words there, a byte count the buffer can hold,
// the bytes and their padding present), and then every field and byte is the input's (the
// device_read reply has a target of its own, rpc_connection). The create_link, device_write and
// Device_Error (device_clear, destroy_link) replies go through the rpcgen routines. Each decoding
// gets its own XDR stream over the whole input, and what it allocated is freed with xdr_free.
//
// Sources: this file, src/gpib/vxi11_reply.cc and the rpcgen output vxi11_xdr.c (from
// src/gpib/vxi11.x); libtirpc.
#include <rpc/rpc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpib/vxi11_reply.h"
#include "protocol/vxi11_rpc.h"

namespace {

// A property of every input; a broken one aborts, which libFuzzer reports with the input.
void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property does not hold: %s\n", property);
  std::abort();
}

XDR decoder_over(const std::uint8_t* data, std::size_t size) {
  XDR xdrs;
  xdrmem_create(&xdrs, const_cast<char*>(reinterpret_cast<const char*>(data)),
                static_cast<u_int>(size), XDR_DECODE);
  return xdrs;
}

// The XDR word at `offset` (the caller knows it is there).
std::uint32_t word(const std::uint8_t* data, std::size_t offset) {
  return std::uint32_t{data[offset]} << 24 | std::uint32_t{data[offset + 1]} << 16 |
         std::uint32_t{data[offset + 2]} << 8 | data[offset + 3];
}
// A long as libtirpc's xdr_long decodes it: the word taken unsigned, not sign-extended.
long long_word(const std::uint8_t* data, std::size_t offset) {
  return static_cast<long>(word(data, offset));
}

// Whether `words` XDR words and then opaque bytes of at most `capacity` (count and padding
// included) are all in the input.
bool well_formed(const std::uint8_t* data, std::size_t size, std::size_t words, u_int capacity) {
  const std::size_t at = 4 * words;
  if (size < at + 4) return false;
  const std::uint32_t count = word(data, at);
  return count <= capacity && size >= at + 4 + (std::size_t{count} + 3) / 4 * 4;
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

  harkopix::vxi11::DocmdInto docmd{buffer.data(), 64};
  XDR xdrs = decoder_over(data, size);
  const bool docmd_ok = harkopix::vxi11::xdr_docmd_into(&xdrs, &docmd, 0);
  xdr_destroy(&xdrs);
  check(docmd_ok == well_formed(data, size, 1, docmd.capacity),
        "a device_docmd reply decodes exactly when it is well formed");
  if (docmd_ok) {
    check(docmd.error == long_word(data, 0) && docmd.count == word(data, 4),
          "error and count are the input's");
    check(std::memcmp(buffer.data(), data + 8, docmd.count) == 0, "the bytes are the input's");
  }

  decode(data, size, xdr_Create_LinkResp);
  decode(data, size, xdr_Device_WriteResp);
  decode(data, size, xdr_Device_Error);
  return 0;
}
