// What a Prologix adapter sends back, taken apart: the held-back eot byte, data handed over in
// pieces of any size, the ends a message tells without a wait, lines.
#include "gpib/prologix_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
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
  for (std::size_t n; (n = reply.take_data(out)) > 0;)
    taken.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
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

// The ends that need no wait, with the eot byte the back end uses (0xFE, not text). `expected`
// is the size the caller was told (a TIFF header's); the end counts only when just the eot byte
// is left. A byte equal to the eot byte at that size with more behind it does not end the
// message; one that arrives last, with the rest still to come, does: that is the case the next
// command's wait for the quiet line is for.
TEST(PrologixReplyTest, EndsThatTheMessageTells) {
  const std::string m = "\xfe";  // the eot byte
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // as the adapter's bytes arrive
    std::optional<std::uint64_t> expected;
    int ends_after;    // the chunk after which the message is seen to end at once; -1: never
    std::string data;  // all data handed over by then (or by the last chunk)
    bool quiet_end;    // when it did not end at once: what the quiet line finds
  };
  const Case cases[] = {
      {"the expected size, then the mark", {"abcd" + m}, 4, 0, "abcd", false},
      {"the mark in a chunk of its own", {"ab", "cd", m}, 4, 2, "abcd", false},
      {"an empty message expected empty", {m}, 0, 0, "", false},
      {"the mark's value at the size, more behind it",
       {"abcd" + m + "ef" + m},
       4,
       -1,
       "abcd" + m + "ef",
       true},
      {"the mark's value at the size, the rest still to come",
       {"abcd" + m, "ef" + m},
       4,
       0,
       "abcd",
       false},
      {"fewer bytes than expected", {"ab" + m}, 4, -1, "ab", true},
      {"more bytes than expected", {"abcdef" + m}, 4, -1, "abcdef", true},
      {"the expected size without the mark", {"abcd"}, 4, -1, "abcd", false},
      {"text", {"ID TEK/11801B,V2.3" + m}, std::nullopt, 0, "ID TEK/11801B,V2.3", false},
      {"text with line ends", {"a\r\nb\tc\n" + m}, std::nullopt, 0, "a\r\nb\tc\n", false},
      {"text in pieces", {"ID ", "TEK", m}, std::nullopt, 2, "ID TEK", false},
      {"an empty reply", {m}, std::nullopt, 0, "", false},
      {"binary", {std::string("\0\1", 2) + m}, std::nullopt, -1, std::string("\0\1", 2), true},
      {"text, then a byte beyond ASCII", {"ab\x80" + m}, std::nullopt, -1, "ab\x80", true},
      {"text, then the mark's value, then more",
       {"ab" + m + "c" + m},
       std::nullopt,
       -1,
       "ab" + m + "c",
       true},
  };
  for (const Case& c : cases) {
    for (std::size_t out_size : {1u, 3u, 1000u}) {
      SCOPED_TRACE(std::string(c.name) + " by " + std::to_string(out_size));
      PrologixReply reply(0xfe, 64, 16);
      reply.begin_message();
      std::string data;
      int ended = -1;
      for (std::size_t i = 0; i < c.chunks.size() && ended < 0; ++i) {
        feed(reply, c.chunks[i]);
        data += take_all(reply, out_size);
        const bool at_end =
            c.expected ? reply.at_expected_end(*c.expected) : reply.at_end_of_text();
        if (at_end) ended = static_cast<int>(i);
      }
      EXPECT_EQ(ended, c.ends_after);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(reply.message_bytes(), c.data.size());
      EXPECT_EQ(reply.ended_with_eot(), ended >= 0 || c.quiet_end);
    }
  }
}

// Each message is counted and watched from its own start; skipped data counts as taken data.
TEST(PrologixReplyTest, EachMessageIsJudgedOnItsOwn) {
  PrologixReply reply(0xfe, 64, 16);
  reply.begin_message();
  feed(reply, std::string("\0bin\xfe", 5));
  reply.skip_data();
  EXPECT_EQ(reply.message_bytes(), 4u);
  EXPECT_FALSE(reply.at_end_of_text());
  EXPECT_TRUE(reply.ended_with_eot());
  reply.begin_message();
  feed(reply, "text\xfe");
  reply.skip_data();
  EXPECT_EQ(reply.message_bytes(), 4u);
  EXPECT_TRUE(reply.at_end_of_text());
  EXPECT_TRUE(reply.at_expected_end(4));
  // An eot byte that is text itself never ends text at once.
  PrologixReply lf('\n', 64, 16);
  lf.begin_message();
  feed(lf, "text\n");
  EXPECT_EQ(take_all(lf, 100), "text");
  EXPECT_FALSE(lf.at_end_of_text());
}

// A held eot byte that the caller knows to be data comes out as data: counted, judged as text
// would be, and no longer there to end the message; with nothing held, nothing comes out.
TEST(PrologixReplyTest, HeldEotByteTakenAsData) {
  PrologixReply reply(0xfe, 64, 16);
  reply.begin_message();
  feed(reply, "text\xfe");
  EXPECT_EQ(take_all(reply, 100), "text");
  ASSERT_TRUE(reply.eot_held());
  std::array<std::uint8_t, 1> none{};
  EXPECT_EQ(reply.take_held(std::span(none).first(0)), 0u);
  EXPECT_TRUE(reply.eot_held());
  std::array<std::uint8_t, 4> out{};
  EXPECT_EQ(reply.take_held(out), 1u);
  EXPECT_EQ(out[0], 0xfe);
  EXPECT_EQ(reply.message_bytes(), 5u);
  EXPECT_FALSE(reply.eot_held());
  EXPECT_EQ(reply.take_held(out), 0u);
  EXPECT_EQ(reply.pending(), 0u);
  // The text is no longer plain: a later eot byte does not end it at once.
  feed(reply, "\xfe");
  EXPECT_FALSE(reply.at_end_of_text());
  EXPECT_TRUE(reply.at_expected_end(5));
  EXPECT_TRUE(reply.ended_with_eot());
}

}  // namespace
}  // namespace harkopix::gpib
