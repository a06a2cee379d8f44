/*
 * Decodes the error, then the data, in wire order; with a null `data`, xdr_bytes() would allocate.
 */
#include "gpib/vxi11_reply.h"

namespace harkopix::vxi11 {

bool_t xdr_docmd_into(XDR* xdrs, void* docmd_into, u_int) {
  auto* r = static_cast<DocmdInto*>(docmd_into);
  char* data = reinterpret_cast<char*>(r->data);
  return xdr_long(xdrs, &r->error) && xdr_bytes(xdrs, &data, &r->count, r->capacity);
}

}  // namespace harkopix::vxi11
