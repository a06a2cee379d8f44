// Fuzz target: ONC RPC replies as the vxi11 back end's RpcConnection reads them from its socket
// (gpib/rpc_connection.h): the record marking, the reply header and the results, in whole
// (call) or with the opaque data read piece by piece (call_for_data, read_data). The first
// byte picks the kind; the rest is what the peer sends, with the xid of the call put in where
// the reply's xid goes. What the connection accepts is checked against a plain reading of the
// same bytes: a reply taken whole is one whose record says REPLY, MSG_ACCEPTED, SUCCESS, and
// its results are the record's; data taken piece by piece is the record's data, never more
// than the capacity, and the record ends with it.
//
// Sources: this file, src/gpib/rpc_connection.cc, src/base/posix_error.cc, status.cc,
// stop_request.cc; the rpcgen output (xdr_Device_Error) and libtirpc.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "fuzz_check.h"
#include "gpib/rpc_connection.h"
#include "protocol/vxi11_rpc.h"

namespace {

using harkopix::gpib::RpcConnection;
using Outcome = RpcConnection::Outcome;

constexpr std::uint32_t kCapacity = 300;

std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return ntohl(v);
}

// The first record of `stream`, its fragments joined; nothing when it is not all there.
std::optional<std::vector<std::uint8_t>> first_record(const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> record;
  std::size_t at = 0;
  for (;;) {
    if (stream.size() < at + 4) return std::nullopt;
    const std::uint32_t mark = word(stream, at);
    const std::size_t length = mark & 0x7fffffffu;
    at += 4;
    if (stream.size() - at < length) return std::nullopt;
    record.insert(record.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if (mark & 0x80000000u) return record;
  }
}

// Where the results start in an accepted, successful reply record; nothing otherwise.
std::optional<std::size_t> results_at(const std::vector<std::uint8_t>& r) {
  if (r.size() < 24 || word(r, 4) != 1 || word(r, 8) != 0) return std::nullopt;
  const std::uint32_t verifier = word(r, 16);
  if (verifier > 400) return std::nullopt;
  const std::size_t accept = 20 + (verifier + 3) / 4 * 4;
  if (r.size() < accept + 4 || word(r, accept) != 0) return std::nullopt;
  return accept + 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 60000) return 0;  // what the socket holds at once
  const bool pieces = data[0] & 1;
  std::vector<std::uint8_t> stream(data + 1, data + size);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;

  Outcome outcome = Outcome::kOk;
  Device_Error result{};
  std::vector<std::uint8_t> got;
  std::uint32_t fields[2] = {}, length = 0;
  RpcConnection connection(fds[0], DEVICE_CORE, DEVICE_CORE_VERSION);
  std::thread caller([&] {
    // The peer below sends all it has and then closes: no wait ends on this deadline.
    const RpcConnection::Wait wait{RpcConnection::Clock::now() + std::chrono::seconds(60), false};
    std::string words;
    Device_Link lid = 7;
    if (!pieces) {
      outcome = connection.call(23, harkopix::vxi11::xdr_proc(xdr_Device_Link), &lid,
                                harkopix::vxi11::xdr_proc(xdr_Device_Error), &result, wait, &words);
      return;
    }
    Device_ReadParms p{};
    p.requestSize = kCapacity;
    outcome = connection.call_for_data(12, harkopix::vxi11::xdr_proc(xdr_Device_ReadParms), &p,
                                       fields, &length, kCapacity, wait, &words);
    while (outcome == Outcome::kOk && connection.in_reply()) {
      std::uint8_t piece[7];
      std::size_t n = 0;
      outcome = connection.read_data(piece, &n, wait, &words);
      got.insert(got.end(), piece, piece + n);
    }
  });
  // The call, for its xid, which the reply then carries.
  std::uint8_t call[4096];
  const ssize_t n = read(fds[1], call, sizeof call);
  if (n >= 8 && stream.size() >= 8) std::memcpy(stream.data() + 4, call + 4, 4);
  for (std::size_t at = 0; at < stream.size();) {
    const ssize_t w = write(fds[1], stream.data() + at, stream.size() - at);
    if (w <= 0) break;
    at += static_cast<std::size_t>(w);
  }
  shutdown(fds[1], SHUT_WR);
  caller.join();
  close(fds[1]);

  const std::optional<std::vector<std::uint8_t>> record = first_record(stream);
  const std::optional<std::size_t> results = record ? results_at(*record) : std::nullopt;
  if (outcome == Outcome::kOk && !pieces) {
    FUZZ_CHECK(results.has_value());
    FUZZ_CHECK(record->size() >= *results + 4);
    FUZZ_CHECK(static_cast<std::uint32_t>(result.error) == word(*record, *results));
  }
  if (outcome == Outcome::kOk && pieces) {
    FUZZ_CHECK(results.has_value());
    const std::size_t at = *results;
    FUZZ_CHECK(record->size() >= at + 12);
    FUZZ_CHECK(fields[0] == word(*record, at) && fields[1] == word(*record, at + 4));
    FUZZ_CHECK(length == word(*record, at + 8) && length <= kCapacity);
    FUZZ_CHECK(got.size() == length);
    FUZZ_CHECK(record->size() == at + 12 + (std::size_t{length} + 3) / 4 * 4);
    FUZZ_CHECK(length == 0 || std::memcmp(got.data(), record->data() + at + 12, length) == 0);
  }
  if (outcome == Outcome::kRefused) FUZZ_CHECK(record.has_value() && !results.has_value());
  return 0;
}
