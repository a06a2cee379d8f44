// What a Prologix adapter sends back, taken apart: the held-back eot byte, data handed over in
// pieces of any size, lines.
#include "gpib/prologix_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace harkopix::gpib {
namespace {

constexpr std::uint8_t kEot = '\n';

void feed(PrologixReply& reply, std::string_view bytes) {
  while (!bytes.empty()) {
    auto room = reply.room();
    ASSERT_FALSE(room.empty());
    const std::size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    reply.received(n);
    bytes.remove_prefix(n);
  }
}

// Everything surely data, taken `out_size` bytes at a time.
std::string take_all(PrologixReply& reply, std::size_t out_size) {
  std::string taken;
  std::vector<std::uint8_t> out(out_size);
  for (std::size_t n; (n = reply.take_data(out)) > 0;) taken.append(out.begin(), out.begin() + n);
  return taken;
}

TEST(PrologixReplyTest, DataComesOutWithTheEndMarkAloneDropped) {
  struct Case {
    std::vector<std::string> chunks;  // as the adapter's bytes arrive
    std::string data;                 // everything handed over
    bool ended;                       // the adapter's read ended with the eot byte
  };
  const Case cases[] = {
      {{"ID TEK/11801B\n"}, "ID TEK/11801B", true},
      {{"\n"}, "", true},                  // an empty message
      {{"\n\n"}, "\n", true},              // a data byte equal to the mark, then the mark
      {{"abc"}, "abc", false},             // the adapter timed out
      {{"ab\n"}, "ab", true},              //
      {{"ab\n", "cd"}, "ab\ncd", false},   // the held-back byte was data after all
      {{"ab\n", "\n"}, "ab\n", true},      //
      {{"a", "", "b", "\n"}, "ab", true},  // empty receives change nothing
      {{std::string(3, '\0'), "\n"}, std::string(3, '\0'), true},
      {{}, "", false},  // nothing at all: a time-out
  };
  for (const Case& c : cases) {
    for (std::size_t out_size : {1u, 2u, 1000u}) {
      SCOPED_TRACE(c.data + " by " + std::to_string(out_size));
      PrologixReply reply(kEot, 64, 16);
      std::string data;
      for (const std::string& chunk : c.chunks) {
        feed(reply, chunk);
        data += take_all(reply, out_size);
      }
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(reply.ended_with_eot(), c.ended);
      EXPECT_EQ(reply.pending(), 0u);
    }
  }
}

TEST(PrologixReplyTest, ALongReplyPassesThroughASmallBuffer) {
  std::string sent;
  for (int i = 0; i < 5000; ++i) sent.push_back(static_cast<char>(i * 31 % 256));
  PrologixReply reply(kEot, 100, 16);
  std::string data;
  for (std::size_t at = 0; at < sent.size(); at += 37) {
    feed(reply, std::string_view(sent).substr(at, 37));
    data += take_all(reply, 50);
  }
  feed(reply, "\n");
  data += take_all(reply, 50);
  EXPECT_EQ(data, sent);
  EXPECT_TRUE(reply.ended_with_eot());
}

TEST(PrologixReplyTest, LinesEndAtLfWithoutTheirCr) {
  PrologixReply reply(kEot, 64, 8);
  std::string line;
  EXPECT_FALSE(reply.take_line(&line));
  feed(reply, "Prolo");
  EXPECT_FALSE(reply.take_line(&line));
  feed(reply, "g\r\n\nab\rc\n0123456789\n");
  const std::vector<std::string> expected = {"Prolog", "", "ab\rc", "01234567", "89"};
  for (const std::string& want : expected) {
    ASSERT_TRUE(reply.take_line(&line)) << want;
    EXPECT_EQ(line, want);
  }
  EXPECT_FALSE(reply.take_line(&line));
  EXPECT_EQ(reply.pending(), 0u);
}

// A peer that sends line after line never finds the buffer full: each line taken makes room.
TEST(PrologixReplyTest, RoomStaysWhileLinesAreTaken) {
  PrologixReply reply(kEot, 32, 8);
  std::string line;
  for (int i = 0; i < 100; ++i) {
    feed(reply, "xxxxxxxxxxxxxxxxxxxx");  // no end of line at all
    while (reply.take_line(&line)) EXPECT_EQ(line, "xxxxxxxx");
    EXPECT_LT(reply.pending(), 8u);
  }
}

}  // namespace
}  // namespace harkopix::gpib
