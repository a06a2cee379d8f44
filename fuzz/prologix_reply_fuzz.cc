// Fuzz target for the Prologix reply path (gpib/prologix_reply.h): the bytes an adapter sends
// back, received in pieces and taken out into buffers of sizes that the input chooses. What
// comes out must not depend on the split, and must be exactly what was sent but a last byte
// equal to the eot byte, which marks the end. Lines likewise come out the same however the
// bytes arrive. The ends told at once keep their promises at every piece: the message count is
// what came out, an end at the expected size is the eot byte alone after just that many, an
// end of text is the eot byte (not text) alone after text only.
//
// Input: [eot byte] [n] [n piece sizes] [out size] [the adapter's bytes...]; sizes of 0 count
// as 1. Needs only src/gpib/prologix_reply.cc; by hand, from the top of the tree:
//   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -Isrc
//       fuzz/prologix_reply_fuzz.cc src/gpib/prologix_reply.cc -o prologix_reply_fuzz
//   ./prologix_reply_fuzz -max_total_time=60 fuzz/corpus/prologix_reply
// (the fuzzer adds what it finds to the corpus directory it is given: copy it first to keep
// the seeds as they are).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gpib/prologix_reply.h"

namespace {

using harkopix::gpib::PrologixReply;

constexpr std::size_t kCapacity = 64;
constexpr std::size_t kMaxLine = 16;

// Plain text as the reply path means it: printable ASCII, tab, CR, LF.
bool is_text(std::uint8_t b) {
  return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\r' || b == '\n';
}

struct Result {
  std::string data;
  bool ended = false;
  std::vector<std::string> lines;
  std::string rest;  // what no line took, at the end
};

// Feeds `bytes` in pieces of the given sizes (cycled); after each piece takes what it can.
Result run(std::uint8_t eot, const std::vector<std::size_t>& pieces, std::size_t out_size,
           const std::uint8_t* bytes, std::size_t size) {
  Result r;
  PrologixReply data(eot, kCapacity, kMaxLine);
  PrologixReply lines(eot, kCapacity, kMaxLine);
  data.begin_message();
  std::vector<std::uint8_t> out(out_size);
  std::size_t at = 0;
  for (std::size_t i = 0; at < size; ++i) {
    std::size_t piece = std::min(pieces[i % pieces.size()], size - at);
    for (PrologixReply* reply : {&data, &lines}) {
      for (std::size_t done = 0; done < piece;) {
        auto room = reply->room();
        FUZZ_CHECK(!room.empty());
        const std::size_t n = std::min(room.size(), piece - done);
        std::memcpy(room.data(), bytes + at + done, n);
        reply->received(n);
        done += n;
        if (reply == &data) {
          for (std::size_t got; (got = data.take_data(out)) > 0;)
            r.data.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
          FUZZ_CHECK(data.pending() <= 1);
          FUZZ_CHECK(data.message_bytes() == r.data.size());
          const std::size_t so_far = at + done;
          const bool only_eot = data.pending() == 1 && bytes[so_far - 1] == eot;
          FUZZ_CHECK(data.at_expected_end(r.data.size()) == only_eot);
          FUZZ_CHECK(!data.at_expected_end(r.data.size() + 1));
          const bool text = std::all_of(r.data.begin(), r.data.end(), [](char c) {
            return is_text(static_cast<std::uint8_t>(c));
          });
          FUZZ_CHECK(data.at_end_of_text() == (only_eot && text && !is_text(eot)));
        } else {
          std::string line;
          while (lines.take_line(&line)) r.lines.push_back(line);
          FUZZ_CHECK(lines.pending() < kMaxLine);
        }
      }
    }
    at += piece;
  }
  r.ended = data.ended_with_eot();
  FUZZ_CHECK(data.pending() == 0);
  r.rest.resize(lines.pending());
  if (!r.rest.empty()) {
    auto room = lines.room();  // room() keeps the pending bytes just before it
    std::memcpy(r.rest.data(), room.data() - r.rest.size(), r.rest.size());
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t eot = input[0];
  const std::size_t n = 1 + input[1] % 8;
  if (size < 2 + n + 1) return 0;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < n; ++i) pieces.push_back(std::max<std::size_t>(1, input[2 + i]));
  const std::size_t out_size = std::max<std::size_t>(1, input[2 + n]);
  const std::uint8_t* bytes = input + 3 + n;
  const std::size_t count = size - 3 - n;

  const Result split = run(eot, pieces, out_size, bytes, count);
  const Result whole = run(eot, {count + 1}, count + 1, bytes, count);
  FUZZ_CHECK(split.data == whole.data);
  FUZZ_CHECK(split.ended == whole.ended);
  FUZZ_CHECK(split.lines == whole.lines);
  FUZZ_CHECK(split.rest == whole.rest);

  // Nothing added or changed: the data is what was sent, less a last byte equal to the eot.
  const std::string sent(reinterpret_cast<const char*>(bytes), count);
  const bool marked = count > 0 && bytes[count - 1] == eot;
  FUZZ_CHECK(split.ended == marked);
  FUZZ_CHECK(split.data == (marked ? sent.substr(0, count - 1) : sent));
  return 0;
}
