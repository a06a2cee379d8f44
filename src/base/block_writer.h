// BlockWriter: writes the blocks of a message into an AtomicFile on a thread of its own, so that
// the next block is received while the last one is written (the read-to-file operation: the
// network copy and the file copy run side by side instead of taking turns). It owns a few
// buffers of one size; the caller fills one (next_buffer), queues it (queue), and the thread
// writes the queued ones in order and hands them back.
//
// As a ByteSource it shows every byte queued so far: size() counts them at once, and read_at()
// waits until the bytes it asks for are in the file. A failed write (a full disk, the size
// limit) is kept: every later call returns it, and nothing more is written.
//
// The thread blocks every signal. The destructor lets the write under way finish, drops the
// queued blocks and ends the thread; the file itself is the caller's (commit or discard it
// after finish() or the destructor). The caller's calls come from one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/byte_source.h"
#include "base/status.h"

namespace harkopix {

class BlockWriter : public ByteSource {
 public:
  // Writes into `file` (which must outlive the writer), with buffers of `block_size` bytes.
  BlockWriter(AtomicFile* file, std::size_t block_size);
  ~BlockWriter() override;
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // A buffer of block_size bytes to fill, once one is free; empty when a write failed
  // (failure() says how). The buffer's memory is not filled in advance.
  std::span<std::uint8_t> next_buffer();
  // Queues the first `count` bytes of the buffer next_buffer() gave last (0 queues nothing
  // and keeps the buffer for the next call).
  void queue(std::size_t count);
  // Waits until every queued byte is in the file; the first failure of a write, or ok.
  Status finish();
  // The first failure of a write so far, or ok; does not wait.
  Status failure() const;

  // Bytes queued so far.
  std::uint64_t size() const override;
  // Waits until the bytes asked for are in the file, then reads them; false when they are
  // not all queued or a write failed.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t count = 0;
  };
  void run();

  AtomicFile* const file_;
  const std::size_t block_size_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Block> free_;   // buffers to fill
  std::deque<Block> queued_;  // filled, waiting for the thread, in order
  Block filling_;             // the one next_buffer() gave
  bool writing_ = false;      // the thread writes a block now (outside the lock)
  bool quit_ = false;
  std::uint64_t queued_bytes_ = 0;
  std::uint64_t written_bytes_ = 0;
  Status failure_;
  std::thread thread_;
};

}  // namespace harkopix
