// Fuzz target: the results of the VXI-11 replies the vxi11 back end decodes, from arbitrary
// bytes, each decoded as the client decodes it and checked against a plain reading of the same
// bytes. Every decoding gets its own XDR stream over the whole input.
//  - create_link (Create_LinkResp), device_write (Device_WriteResp), device_clear and
//    destroy_link (Device_Error) and the portmapper's GETPORT (an unsigned long) go through
//    libtirpc's and rpcgen's routines: a result decodes exactly when its words are there, each
//    field is its word, just those words are taken, and encoding what was decoded gives the
//    same bytes back (abortPort: the low 16 bits of its word, which is all an unsigned short
//    holds);
//  - device_docmd is decoded straight into a fixed buffer (gpib/vxi11_reply.h): it decodes
//    exactly when the input is well formed (the words there, a byte count the buffer can hold,
//    the bytes and their padding present), and then every field and byte is the input's and
//    rpcgen's own xdr_Device_DocmdResp reads the same.
// The device_read reply has a target of its own (rpc_connection). What a decoding allocated is
// freed with xdr_free.
//
// Sources: this file, src/gpib/vxi11_reply.cc and the rpcgen output vxi11_xdr.c (from
// src/protocol/vxi11.x); libtirpc.
#include <rpc/rpc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "gpib/vxi11_reply.h"
#include "protocol/vxi11_rpc.h"

namespace {

using harkopix::vxi11::xdr_proc;

XDR stream_over(const std::uint8_t* data, std::size_t size, xdr_op op) {
  XDR xdrs;
  xdrmem_create(&xdrs, const_cast<char*>(reinterpret_cast<const char*>(data)),
                static_cast<u_int>(size), op);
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

// Decodes a result of `words` fixed words with `routine`; true when it decoded. Checks that
// it decodes exactly when the words are there, takes just them, and that `fields_hold` (the
// decoded fields against the input's words) holds. Then encodes the result again: the same
// number of bytes, equal to the input's where `same_bytes` says (all of them when null).
template <class Result, class FieldsHold>
void round_trip(const std::uint8_t* data, std::size_t size, std::size_t words,
                bool_t (*routine)(XDR*, Result*), FieldsHold fields_hold,
                bool (*same_bytes)(const std::uint8_t*, const std::uint8_t*) = nullptr) {
  Result result{};
  XDR in = stream_over(data, size, XDR_DECODE);
  const bool decoded = routine(&in, &result);
  const u_int taken = xdr_getpos(&in);
  xdr_destroy(&in);
  FUZZ_CHECK(decoded == (size >= 4 * words));
  if (decoded) {
    FUZZ_CHECK(taken == 4 * words);
    FUZZ_CHECK(fields_hold(result));
    std::vector<std::uint8_t> again(4 * words + 4);
    XDR out = stream_over(again.data(), again.size(), XDR_ENCODE);
    FUZZ_CHECK(routine(&out, &result));
    FUZZ_CHECK(xdr_getpos(&out) == 4 * words);
    xdr_destroy(&out);
    if (same_bytes) {
      FUZZ_CHECK(same_bytes(again.data(), data));
    } else {
      FUZZ_CHECK(std::memcmp(again.data(), data, 4 * words) == 0);
    }
  }
  xdr_free(xdr_proc(routine), reinterpret_cast<char*>(&result));
}

// Create_LinkResp encoded again: the abortPort word keeps only the low 16 bits.
bool same_link_bytes(const std::uint8_t* again, const std::uint8_t* input) {
  return std::memcmp(again, input, 8) == 0 && again[8] == 0 && again[9] == 0 &&
         again[10] == input[10] && again[11] == input[11] &&
         std::memcmp(again + 12, input + 12, 4) == 0;
}

void check_docmd(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 256> buffer{};
  harkopix::vxi11::DocmdInto docmd{buffer.data(), 64};
  XDR xdrs = stream_over(data, size, XDR_DECODE);
  const bool ok = harkopix::vxi11::xdr_docmd_into(&xdrs, &docmd, 0);
  xdr_destroy(&xdrs);
  FUZZ_CHECK(ok == well_formed(data, size, 1, docmd.capacity));
  // Nothing past the capacity is ever written.
  for (std::size_t i = docmd.capacity; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == 0);
  if (!ok) return;
  FUZZ_CHECK(docmd.error == long_word(data, 0) && docmd.count == word(data, 4));
  FUZZ_CHECK(std::memcmp(buffer.data(), data + 8, docmd.count) == 0);

  // rpcgen's routine allocates what the count claims; here the count is one the input holds.
  Device_DocmdResp reply{};
  xdrs = stream_over(data, size, XDR_DECODE);
  FUZZ_CHECK(xdr_Device_DocmdResp(&xdrs, &reply));
  xdr_destroy(&xdrs);
  FUZZ_CHECK(reply.error == docmd.error && reply.data_out.data_out_len == docmd.count);
  FUZZ_CHECK(docmd.count == 0 ||
             std::memcmp(reply.data_out.data_out_val, buffer.data(), docmd.count) == 0);
  xdr_free(xdr_proc(xdr_Device_DocmdResp), reinterpret_cast<char*>(&reply));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  check_docmd(data, size);

  round_trip(
      data, size, 4, xdr_Create_LinkResp,
      [&](const Create_LinkResp& r) {
        return r.error == long_word(data, 0) && r.lid == long_word(data, 4) &&
               r.abortPort == (word(data, 8) & 0xffff) && r.maxRecvSize == word(data, 12);
      },
      same_link_bytes);
  round_trip(data, size, 2, xdr_Device_WriteResp, [&](const Device_WriteResp& r) {
    return r.error == long_word(data, 0) && r.size == word(data, 4);
  });
  round_trip(data, size, 1, xdr_Device_Error,
             [&](const Device_Error& r) { return r.error == long_word(data, 0); });
  // The portmapper's answer to GETPORT.
  round_trip(data, size, 1, xdr_u_long, [&](const u_long& port) { return port == word(data, 0); });
  return 0;
}
