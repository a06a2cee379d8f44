// BlockWriter: writes the bytes of a message into an AtomicFile on a thread of its own, so that
// the next bytes are received while the last ones are written (the read-to-file operation: the
// network copy and the file copy run side by side instead of taking turns). It owns a few
// buffers of one size. The caller fills the room left in the buffer under way (next_buffer),
// tells how much it filled (queue), and asks for room again: a message that comes in many small
// replies fills one buffer in many turns. The thread is woken per block, not per turn: it gets
// the buffer once a hand-over's worth is in it (a megabyte, or the whole buffer when that is
// smaller), and the last one at finish(); it writes them in order and hands them back.
//
// As a ByteSource it shows every byte queued so far: size() counts them at once, and read_at()
// gives them, from the buffer under way those not yet handed over and from the file the others
// once they are in it. A failed write (a full disk, the size limit) is kept: every later call
// returns it, and nothing more is written.
//
// The thread is started with the first hand-over and blocks every signal; a message that
// never fills one is written by finish() itself. The destructor lets the write under way
// finish, drops the rest and ends the thread; the file itself is the caller's (commit or discard it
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

  // The room left in the buffer under way, or a whole buffer of block_size bytes once one is
  // free; empty when a write failed (failure() says how). Its memory is not filled in advance.
  std::span<std::uint8_t> next_buffer();
  // Queues the first `count` bytes of the room next_buffer() gave last (0 queues nothing).
  void queue(std::size_t count);
  // Hands over what waits and waits until every queued byte is in the file; the first failure
  // of a write, or ok.
  Status finish();
  // The first failure of a write so far, or ok; does not wait.
  Status failure() const;

  // Bytes queued so far.
  std::uint64_t size() const override;
  // The bytes asked for, once those handed over are in the file; false when they are not all
  // queued or a write failed.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  // A buffer for the thread to write, free again after.
  struct Piece {
    std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
  };
  // Gives the thread the buffer under way.
  void hand_over();
  void run();

  AtomicFile* const file_;
  const std::size_t block_size_;
  const std::size_t hand_over_size_;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
  // The caller's alone: the buffer under way and how much of it is filled.
  std::uint8_t* filling_ = nullptr;
  std::size_t filled_ = 0;
  std::uint64_t handed_bytes_ = 0;  // of the message, to the thread
  std::uint64_t queued_bytes_ = 0;  // of the message, by the caller
  // Shared with the thread, under the lock.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::uint8_t*> free_;  // buffers to fill
  std::deque<Piece> queued_;         // for the thread, in order
  bool writing_ = false;             // the thread writes a piece now (outside the lock)
  bool quit_ = false;
  std::uint64_t written_bytes_ = 0;
  Status failure_;
  std::thread thread_;
};

}  // namespace harkopix
