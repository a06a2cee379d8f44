// BlockWriter: blocks reach the file whole and in order while the caller goes on, a read of
// queued bytes waits for them, and a failed write stops everything after it.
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

TEST(BlockWriterTest, QueuedBlocksReachTheFileInOrderAndReadBackAsTheyAreQueued) {
  TempDir dir;
  AtomicFile file;
  ASSERT_TRUE(file.create(dir.path() / "OUT.BIN").is_ok());
  std::string expected;
  {
    BlockWriter writer(&file, 64 * 1024UL);
    for (int i = 0; i < 40; ++i) {
      const std::span<std::uint8_t> block = writer.next_buffer();
      ASSERT_EQ(block.size(), 64u * 1024);
      // Blocks of differing lengths, one empty (which queues nothing).
      const std::size_t n = fill(block, i, i == 7 ? 0 : 1000 + 1537 * static_cast<std::size_t>(i));
      writer.queue(n);
      expected.append(reinterpret_cast<const char*>(block.data()), n);
      ASSERT_EQ(writer.size(), expected.size());
      // The last bytes queued, at once: the read waits until the thread has written them.
      if (n > 0) {
        std::string back(16, '\0');
        ASSERT_TRUE(writer.read_at(expected.size() - 16,
                                   std::span(reinterpret_cast<std::uint8_t*>(back.data()), 16)));
        EXPECT_EQ(back, expected.substr(expected.size() - 16));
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
    for (int i = 0; i < 4; ++i) {
      const std::span<std::uint8_t> block = writer.next_buffer();
      if (block.empty()) break;  // the failure came already
      writer.queue(fill(block, i, 60000));
    }
    const Status finished = writer.finish();
    const bool empty = writer.next_buffer().empty();
    std::uint8_t first = 0;
    const bool read = writer.read_at(0, std::span(&first, 1));
    if (finished.is_ok() || !empty || read || writer.failure().message() != finished.message())
      failure = "the failure was not kept";
    else if (finished.code() != Status::Code::kNoSpace)
      failure = "not kNoSpace: " + finished.message();
    else if (file.size() != 60000)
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
