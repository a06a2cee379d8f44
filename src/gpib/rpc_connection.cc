#include "gpib/rpc_connection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/posix_error.h"
#include "base/stop_request.h"

namespace harkopix::gpib {
namespace {

constexpr std::uint32_t kLastFragment = 0x80000000u;
// The call header: xid, direction, RPC version, program, version, procedure, and two empty
// AUTH_NONE blocks (flavour and length each).
constexpr std::size_t kCallHeader = std::size_t{10} * 4;
// Replies that are decoded whole (everything but the bulk data) are small; a longer one is
// not what this program asked for.
constexpr std::size_t kLargestWholeReply = 64u << 10;
// A verifier is at most 400 bytes (RFC 5531).
constexpr std::uint32_t kLargestVerifier = 400;
// The longest poll of a wait: a request to stop is seen within it.
constexpr std::chrono::milliseconds kPollSlice{100};
// Reads shorter than this go through the connection's own buffer, which takes whatever has come
// up to its size: a reply's record mark, header, results and a short reply's data in one recv.
// Longer ones (the bulk of a device_read's data) go straight into the caller's memory.
constexpr std::size_t kRxBuffer = std::size_t{4} << 10;

std::uint32_t word_at(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}

const char* accept_words(std::uint32_t stat) {
  switch (stat) {
    case PROG_UNAVAIL:
      return "program unavailable";
    case PROG_MISMATCH:
      return "program version mismatch";
    case PROC_UNAVAIL:
      return "procedure unavailable";
    case GARBAGE_ARGS:
      return "server can't decode arguments";
    case SYSTEM_ERR:
      return "remote system error";
    default:
      return "unknown reply status";
  }
}

}  // namespace

RpcConnection::RpcConnection(int fd, rpcprog_t program, rpcvers_t version)
    : fd_(fd),
      program_(program),
      version_(version),
      // Calls of an earlier connection are told from ours by the xid; a new start each time.
      xid_(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                      (static_cast<std::uint32_t>(getpid()) << 16))),
      rx_(std::make_unique_for_overwrite<std::uint8_t[]>(kRxBuffer)) {}

RpcConnection::~RpcConnection() {
  if (fd_ >= 0) ::close(fd_);
}

RpcConnection::Outcome RpcConnection::send_call(rpcproc_t proc, xdrproc_t args, const void* arg,
                                                std::string* words) {
  if (in_reply_) {
    *words = "a reply is still being read";
    return Outcome::kGarbled;
  }
  const std::size_t body = xdr_sizeof(args, const_cast<void*>(arg));
  std::vector<std::uint8_t> record(4 + kCallHeader + body);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(record.data() + 4),
                static_cast<u_int>(record.size() - 4), XDR_ENCODE);
  rpc_msg m{};
  m.rm_xid = ++xid_;
  m.rm_direction = CALL;
  m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  m.rm_call.cb_prog = program_;
  m.rm_call.cb_vers = version_;
  m.rm_call.cb_proc = proc;
  m.rm_call.cb_cred = opaque_auth{AUTH_NONE, nullptr, 0};
  m.rm_call.cb_verf = opaque_auth{AUTH_NONE, nullptr, 0};
  const bool encoded = xdr_callmsg(&x, &m) && args(&x, const_cast<void*>(arg));
  const u_int length = xdr_getpos(&x);
  xdr_destroy(&x);
  if (!encoded) {
    *words = "the call could not be encoded";
    return Outcome::kGarbled;
  }
  const std::uint32_t mark = htonl(kLastFragment | length);
  std::memcpy(record.data(), &mark, 4);
  const std::size_t total = 4 + length;
  std::size_t sent = 0;
  while (sent < total) {
    if (std::optional<Outcome> over = wait_over(words)) return *over;
    const ssize_t n = ::send(fd_, record.data() + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Outcome o = wait_for(POLLOUT, words);
      if (o != Outcome::kOk) return o;
      continue;
    }
    *words = n < 0 ? posix_words(errno) : "connection closed";
    return Outcome::kBroken;
  }
  fragment_left_ = 0;
  last_fragment_ = false;  // the reply's first fragment mark comes next
  reply_due_ = true;
  return Outcome::kOk;
}

RpcConnection::Outcome RpcConnection::receive(std::uint8_t* p, std::size_t n, std::size_t* got,
                                              std::string* words) {
  *got = 0;
  while (*got < n) {
    if (rx_begin_ < rx_end_) {
      const std::size_t take = std::min(n - *got, rx_end_ - rx_begin_);
      std::memcpy(p + *got, rx_.get() + rx_begin_, take);
      rx_begin_ += take;
      *got += take;
      continue;
    }
    // Also between bytes that keep coming: a peer that sends without end is cut off too.
    if (std::optional<Outcome> over = wait_over(words)) return *over;
    // A reply just asked for is seldom there yet: the wait comes first.
    if (reply_due_) {
      reply_due_ = false;
      const Outcome o = wait_for(POLLIN, words);
      if (o != Outcome::kOk) return o;
    }
    const bool direct = n - *got >= kRxBuffer;
    const ssize_t r = direct ? ::recv(fd_, p + *got, n - *got, MSG_DONTWAIT)
                             : ::recv(fd_, rx_.get(), kRxBuffer, MSG_DONTWAIT);
    if (r > 0) {
      if (direct) {
        *got += static_cast<std::size_t>(r);
      } else {
        rx_begin_ = 0;
        rx_end_ = static_cast<std::size_t>(r);
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Outcome o = wait_for(POLLIN, words);
      if (o != Outcome::kOk) return o;
      continue;
    }
    *words = r < 0 ? posix_words(errno) : "connection closed";
    return Outcome::kBroken;
  }
  return Outcome::kOk;
}

std::optional<RpcConnection::Outcome> RpcConnection::wait_over(std::string* words) const {
  if (wait_.stoppable && stop_requested()) {
    *words = "a request to stop";
    return Outcome::kStopped;
  }
  if (Clock::now() >= wait_.deadline) {
    *words = "no whole answer within the time";
    return Outcome::kTimedOut;
  }
  return std::nullopt;
}

RpcConnection::Outcome RpcConnection::wait_for(short events, std::string* words) {
  for (;;) {
    if (std::optional<Outcome> over = wait_over(words)) return *over;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wait_.deadline - Clock::now());
    pollfd p{fd_, events, 0};
    // A signal whose handler asks to stop ends the poll (EINTR); one taken on another thread
    // is seen at the end of the slice.
    const int n = ::poll(
        &p, 1,
        static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kPollSlice).count()));
    if (n < 0 && errno != EINTR) {
      *words = posix_words(errno);
      return Outcome::kBroken;
    }
    // A hang-up or an error is told by the send or receive that follows.
    if (n > 0) return Outcome::kOk;
  }
}

RpcConnection::Outcome RpcConnection::next_fragment(std::string* words) {
  if (last_fragment_) {
    *words = "the reply ended early";
    return Outcome::kGarbled;
  }
  std::uint8_t mark[4];
  std::size_t got = 0;
  const Outcome o = receive(mark, sizeof mark, &got, words);
  if (o != Outcome::kOk) return o;
  const std::uint32_t m = word_at(mark);
  last_fragment_ = (m & kLastFragment) != 0;
  fragment_left_ = m & ~kLastFragment;
  return Outcome::kOk;
}

RpcConnection::Outcome RpcConnection::read_record(std::span<std::uint8_t> out, std::string* words) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (fragment_left_ == 0) {
      const Outcome o = next_fragment(words);
      if (o != Outcome::kOk) return o;
      continue;
    }
    const std::size_t take = std::min<std::size_t>(out.size() - done, fragment_left_);
    std::size_t got = 0;
    const Outcome o = receive(out.data() + done, take, &got, words);
    fragment_left_ -= static_cast<std::uint32_t>(got);
    done += got;
    if (o != Outcome::kOk) return o;
  }
  return Outcome::kOk;
}

RpcConnection::Outcome RpcConnection::read_rest(std::vector<std::uint8_t>* out, std::size_t limit,
                                                std::string* words) {
  out->clear();
  for (;;) {
    if (fragment_left_ > 0) {
      if (out->size() + fragment_left_ > limit) {
        *words = "the reply is longer than any this program asks for";
        return Outcome::kGarbled;
      }
      const std::size_t at = out->size();
      out->resize(at + fragment_left_);
      const Outcome o = read_record(std::span(out->data() + at, out->size() - at), words);
      if (o != Outcome::kOk) return o;
    }
    if (last_fragment_) return Outcome::kOk;
    const Outcome o = next_fragment(words);
    if (o != Outcome::kOk) return o;
  }
}

RpcConnection::Outcome RpcConnection::read_reply_header(std::string* words) {
  // xid, direction, reply status, and for an accepted reply the verifier's flavour and length.
  std::uint8_t head[20];
  Outcome o = read_record(std::span(head, 12), words);
  if (o != Outcome::kOk) return o;
  const std::uint32_t xid = word_at(head), direction = word_at(head + 4);
  const std::uint32_t status = word_at(head + 8);
  if (direction != REPLY) {
    *words = "not a reply";
    return Outcome::kGarbled;
  }
  if (xid != xid_) {
    // A late reply to an earlier call of this connection cannot come (a call that fails
    // spends the connection); anything else is not a reply to us.
    *words = "a reply to another call";
    return Outcome::kGarbled;
  }
  std::vector<std::uint8_t> rest;
  if (status == MSG_DENIED) {
    o = read_rest(&rest, kLargestWholeReply, words);
    if (o != Outcome::kOk) return o;
    const bool auth = rest.size() >= 4 && word_at(rest.data()) == AUTH_ERROR;
    *words = auth ? "authentication error" : "rpc version mismatch";
    return Outcome::kRefused;
  }
  if (status != MSG_ACCEPTED) {
    *words = "an unknown reply status";
    return Outcome::kGarbled;
  }
  o = read_record(std::span(head + 12, 8), words);
  if (o != Outcome::kOk) return o;
  const std::uint32_t verifier = word_at(head + 16);
  if (verifier > kLargestVerifier) {
    *words = "a verifier longer than 400 bytes";
    return Outcome::kGarbled;
  }
  std::uint8_t skip[kLargestVerifier + 4];
  const std::uint32_t padded = (verifier + 3) & ~3u;
  o = read_record(std::span(skip, padded + 4), words);  // the verifier and accept_stat
  if (o != Outcome::kOk) return o;
  const std::uint32_t accepted = word_at(skip + padded);
  if (accepted == SUCCESS) return Outcome::kOk;
  o = read_rest(&rest, kLargestWholeReply, words);
  if (o != Outcome::kOk) return o;
  *words = accept_words(accepted);
  return Outcome::kRefused;
}

RpcConnection::Outcome RpcConnection::call(rpcproc_t proc, xdrproc_t args, const void* arg,
                                           xdrproc_t res, void* result, const Wait& wait,
                                           std::string* words) {
  wait_ = wait;
  Outcome o = send_call(proc, args, arg, words);
  if (o == Outcome::kOk) o = read_reply_header(words);
  if (o != Outcome::kOk) return o;
  std::vector<std::uint8_t> body;
  o = read_rest(&body, kLargestWholeReply, words);
  if (o != Outcome::kOk) return o;
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(body.data()), static_cast<u_int>(body.size()),
                XDR_DECODE);
  const bool decoded = res(&x, result);
  xdr_destroy(&x);
  if (!decoded) {
    *words = "can't decode result";
    return Outcome::kGarbled;
  }
  return Outcome::kOk;
}

RpcConnection::Outcome RpcConnection::call_for_data(rpcproc_t proc, xdrproc_t args, const void* arg,
                                                    std::span<std::uint32_t> fields,
                                                    std::uint32_t* length, std::uint32_t capacity,
                                                    const Wait& wait, std::string* words) {
  wait_ = wait;
  Outcome o = send_call(proc, args, arg, words);
  if (o == Outcome::kOk) o = read_reply_header(words);
  if (o != Outcome::kOk) return o;
  std::vector<std::uint8_t> head(4 * (fields.size() + 1));
  o = read_record(head, words);
  if (o != Outcome::kOk) return o;
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = word_at(head.data() + 4 * i);
  *length = word_at(head.data() + 4 * fields.size());
  if (*length > capacity) {
    *words = "more data than was asked for";
    return Outcome::kGarbled;
  }
  in_reply_ = true;
  data_left_ = *length;
  padding_ = (4 - *length % 4) % 4;
  if (data_left_ == 0) {
    std::size_t none = 0;
    return read_data({}, &none, wait, words);
  }
  return Outcome::kOk;
}

RpcConnection::Outcome RpcConnection::read_data(std::span<std::uint8_t> out, std::size_t* got,
                                                const Wait& wait, std::string* words) {
  wait_ = wait;
  *got = 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), data_left_));
  Outcome o = read_record(out.first(want), words);
  if (o != Outcome::kOk) return o;
  *got = want;
  data_left_ -= want;
  if (data_left_ > 0) return Outcome::kOk;
  // The padding, then nothing more: the record ends with the data.
  std::uint8_t pad[3];
  o = read_record(std::span(pad, padding_), words);
  if (o != Outcome::kOk) return o;
  if (fragment_left_ != 0 || !last_fragment_) {
    *words = "the reply goes on past its data";
    return Outcome::kGarbled;
  }
  in_reply_ = false;
  return Outcome::kOk;
}

}  // namespace harkopix::gpib
