// RpcConnection: ONC RPC calls (RFC 5531) over one TCP connection, one call at a time, with
// the record marking of RFC 5531 section 11 done here and the XDR of headers, arguments and
// results by libtirpc's routines. It exists for speed: a reply that carries bulk data (the
// device_read of VXI-11) can be read piece by piece straight from the socket into the
// caller's buffer, without a record buffer between them, and handed on before the whole reply
// has come (see call_for_data()). libtirpc's own client copies every byte through its record
// buffer and returns only with the whole reply. Only short reads (record marks, headers, the
// data of a short reply) go through a small buffer of the connection's, so that a reply of a
// few hundred bytes, as a paced instrument gives them, takes one recv, not one per field.
//
// The connection owns the socket, which may be blocking or not: every send and receive is made
// without blocking, and a wait for the socket is a poll in short slices against the deadline
// the caller gives each call and, for a call that may be stopped, a request to stop
// (base/stop_request.h), which ends the call within a tenth of a second. A failure other than
// kRefused leaves the connection unusable: the rest of a reply may still come on it. Not
// thread-safe; one call at a time.
#pragma once

#include <rpc/rpc.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace harkopix::gpib {

class RpcConnection {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Outcome {
    kOk,
    kBroken,    // the connection failed or closed during the call
    kGarbled,   // the reply was not one: bad framing, another call's xid, results that do not
                // decode; what is left of it may still come, so the connection is spent
    kRefused,   // a whole reply that says no (denied, program or procedure unavailable, ...)
    kTimedOut,  // the wait's deadline passed before the call was done
    kStopped,   // a request to stop came before the call was done
  };
  // How long a call (or a piece of its reply) may wait for the socket: until `deadline`, and
  // when `stoppable` only while no stop is requested.
  struct Wait {
    Clock::time_point deadline;
    bool stoppable = true;
  };

  // Takes the connected socket `fd` (closed by the destructor); calls go to program `program`
  // version `version`.
  RpcConnection(int fd, rpcprog_t program, rpcvers_t version);
  ~RpcConnection();
  RpcConnection(const RpcConnection&) = delete;
  RpcConnection& operator=(const RpcConnection&) = delete;

  // Calls `proc` with the arguments `args` encodes from `arg` and decodes the whole reply's
  // results into `result` with `res`. On a failure, *words says what went wrong in a few
  // lower-case words ("connection closed", "procedure unavailable").
  Outcome call(rpcproc_t proc, xdrproc_t args, const void* arg, xdrproc_t res, void* result,
               const Wait& wait, std::string* words);

  // Calls `proc` whose results are fields.size() 32-bit words followed by variable-length
  // opaque data of at most `capacity` bytes (a device_read reply: error, reason, data). Reads
  // the fields and the data's length (*length), then returns: the data follows in read_data()
  // calls, and the reply is done when data_left() is 0 (read_data() then reads the padding and
  // checks the end of the record). A length above `capacity` is kGarbled.
  Outcome call_for_data(rpcproc_t proc, xdrproc_t args, const void* arg,
                        std::span<std::uint32_t> fields, std::uint32_t* length,
                        std::uint32_t capacity, const Wait& wait, std::string* words);
  // Reads the next min(out.size(), data_left()) bytes of the data into `out`; *got says how
  // many: all of those, or 0 on a failure (which spends the connection).
  Outcome read_data(std::span<std::uint8_t> out, std::size_t* got, const Wait& wait,
                    std::string* words);
  // The data of the reply under way not yet read; 0 when none is under way.
  std::uint64_t data_left() const { return data_left_; }
  // Whether a call_for_data() reply has not yet been read to its end.
  bool in_reply() const { return in_reply_; }

 private:
  Outcome send_call(rpcproc_t proc, xdrproc_t args, const void* arg, std::string* words);
  // Reads the reply header up to the results; kRefused once the rest of the record was read.
  Outcome read_reply_header(std::string* words);
  // Exactly out.size() bytes of the record, across fragments.
  Outcome read_record(std::span<std::uint8_t> out, std::string* words);
  // The rest of the record (at most `limit` bytes) into `out`.
  Outcome read_rest(std::vector<std::uint8_t>* out, std::size_t limit, std::string* words);
  Outcome next_fragment(std::string* words);
  Outcome receive(std::uint8_t* p, std::size_t n, std::size_t* got, std::string* words);
  // Waits until the socket is ready for `events` (POLLIN, POLLOUT) within wait_; kOk when it is.
  Outcome wait_for(short events, std::string* words);
  // Whether wait_ is over; *words says why.
  std::optional<Outcome> wait_over(std::string* words) const;

  int fd_;
  const rpcprog_t program_;
  const rpcvers_t version_;
  std::uint32_t xid_;
  Wait wait_{};                      // of the call, or the piece of a reply, under way
  std::uint32_t fragment_left_ = 0;  // bytes of the current fragment not yet read
  bool last_fragment_ = true;        // the current fragment ends the record
  bool in_reply_ = false;
  std::uint64_t data_left_ = 0;
  std::uint32_t padding_ = 0;  // after the data, to a multiple of 4
  bool reply_due_ = false;     // a call was sent and nothing of its reply read yet
  // What came in ahead of what was asked: rx_[rx_begin_, rx_end_).
  std::unique_ptr<std::uint8_t[]> rx_;
  std::size_t rx_begin_ = 0;
  std::size_t rx_end_ = 0;
};

}  // namespace harkopix::gpib
