// BlockWriter: bytes reach the file whole and in order while the caller goes on, a buffer at a
// time, a read of queued bytes gives them, and a failed write stops everything after it.
#include "base/block_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "base/atomic_file.h"
#include "test_support.h"

namespace harkopix {
namespace {

using testing::file_bytes;
using testing::TempDir;

// Fills a block with bytes that tell block and offset apart.
std::size_t fill(std::span<std::uint8_t> block, int index, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    block[i] = static_cast<std::uint8_t>(index * 31 + static_cast<int>(i % 251));
  return count;
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Turns of differing lengths, each in the room the one before left (one empty, which queues
// nothing), reach the file whole and in order; the bytes queued so far read back at once,
// whether they are in the file yet, in the buffer under way, or some of each.
TEST(BlockWriterTest, QueuedBytesReachTheFileInOrderAndReadBackAsTheyAreQueued) {
  constexpr std::size_t kBlock = std::size_t{64} * 1024;
  TempDir dir;
  AtomicFile file;
  ASSERT_TRUE(file.create(dir.path() / "OUT.BIN").is_ok());
  std::string expected;
  {
    BlockWriter writer(&file, kBlock);
    std::size_t room_left = kBlock;
    for (int i = 0; i < 80; ++i) {
      const std::span<std::uint8_t> room = writer.next_buffer();
      ASSERT_EQ(room.size(), room_left);
      const std::size_t n = fill(
          room, i, i == 7 ? 0 : std::min(room.size(), 1000 + 1537 * static_cast<std::size_t>(i)));
      writer.queue(n);
      room_left = n == room.size() ? kBlock : room.size() - n;
      expected += text_of(room.first(n));
      ASSERT_EQ(writer.size(), expected.size());
      for (const std::size_t want : {std::size_t{16}, std::size_t{100000}}) {
        const std::size_t length = std::min(want, expected.size());
        std::string back(length, '\0');
        ASSERT_TRUE(
            writer.read_at(expected.size() - length,
                           std::span(reinterpret_cast<std::uint8_t*>(back.data()), length)));
        EXPECT_EQ(back, expected.substr(expected.size() - length));
      }
      std::uint8_t past = 0;
      EXPECT_FALSE(writer.read_at(expected.size(), std::span(&past, 1)));
    }
    EXPECT_TRUE(writer.finish().is_ok());
    EXPECT_EQ(file.size(), expected.size());
  }
  ASSERT_TRUE(file.commit().is_ok());
  EXPECT_EQ(file_bytes(dir.path() / "OUT.BIN"), expected);
}

// A message of many short turns is written in few writes: the thread is given a buffer once it
// is full (or a megabyte of it waits), and the rest at finish().
TEST(BlockWriterTest, ShortTurnsAreWrittenABlockAtATime) {
  constexpr std::size_t kBlock = std::size_t{64} * 1024;
  TempDir dir;
  AtomicFile file;
  ASSERT_TRUE(file.create(dir.path() / "OUT.BIN").is_ok());
  BlockWriter writer(&file, kBlock);
  std::string expected;
  for (int i = 0; expected.size() < kBlock + 1000; ++i) {
    const std::span<std::uint8_t> room = writer.next_buffer();
    const std::size_t n = fill(room, i, std::min<std::size_t>(room.size(), 300));
    writer.queue(n);
    expected += text_of(room.first(n));
  }
  // What is in the file is the first buffer, whole, once the thread is done with it.
  std::uint8_t first = 0;
  ASSERT_TRUE(writer.read_at(0, std::span(&first, 1)));
  EXPECT_EQ(file.size(), kBlock);
  EXPECT_TRUE(writer.finish().is_ok());
  EXPECT_EQ(file.size(), expected.size());
}

// A large buffer goes to the thread once a megabyte is in it, and the next turn gets a whole
// buffer: memory in use stays near a megabyte a buffer however large the buffers are.
TEST(BlockWriterTest, ALargeBufferGoesToTheThreadOnceAMegabyteIsInIt) {
  constexpr std::size_t kBlock = 4u << 20, kTurn = 300u << 10;
  TempDir dir;
  AtomicFile file;
  ASSERT_TRUE(file.create(dir.path() / "OUT.BIN").is_ok());
  BlockWriter writer(&file, kBlock);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::span<std::uint8_t> room = writer.next_buffer();
    ASSERT_EQ(room.size(), kBlock - i * kTurn);
    writer.queue(fill(room, static_cast<int>(i), kTurn));
  }
  EXPECT_EQ(writer.next_buffer().size(), kBlock);
  std::uint8_t first = 0;
  ASSERT_TRUE(writer.read_at(0, std::span(&first, 1)));
  EXPECT_EQ(file.size(), 4 * kTurn);
  EXPECT_TRUE(writer.finish().is_ok());
}

// Run in a child of its own, with a file size limit: the write that crosses it fails as "file
// too large", every later call says so, and nothing after it reaches the file. Exits 0 when
// all that holds, else 1 with the reason on standard error.
[[noreturn]] void write_past_the_size_limit(const std::filesystem::path& path) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{100000, 100000};
  setrlimit(RLIMIT_FSIZE, &limit);
  AtomicFile file;
  if (!file.create(path).is_ok()) std::_Exit(2);
  std::string failure;
  {
    BlockWriter writer(&file, 64 * 1024UL);
    // Turns of 60000 bytes where there is room: the second buffer's write crosses the limit.
    for (int i = 0; i < 8; ++i) {
      const std::span<std::uint8_t> block = writer.next_buffer();
      if (block.empty()) break;  // the failure came already
      writer.queue(fill(block, i, std::min<std::size_t>(block.size(), 60000)));
    }
    const Status finished = writer.finish();
    const bool empty = writer.next_buffer().empty();
    std::uint8_t first = 0;
    const bool read = writer.read_at(0, std::span(&first, 1));
    if (finished.is_ok() || !empty || read || writer.failure().message() != finished.message())
      failure = "the failure was not kept";
    else if (finished.code() != Status::Code::kNoSpace)
      failure = "not kNoSpace: " + finished.message();
    else if (file.size() != std::size_t{64} * 1024)
      failure = "wrote " + std::to_string(file.size()) + " bytes, not the first block";
  }
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

TEST(BlockWriterTest, AFailedWriteIsKeptAndNothingAfterItIsWritten) {
  TempDir dir;
  EXPECT_EXIT(write_past_the_size_limit(dir.path() / "OUT.BIN"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace harkopix
