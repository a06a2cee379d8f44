#include "base/block_writer.h"

#include <algorithm>
#include <cstring>

#include "base/thread_without_signals.h"

namespace harkopix {
namespace {

// One being filled, one being written, one handed over between them.
constexpr std::size_t kBuffers = 3;
// A buffer goes to the thread once this much of it is filled (or it is full): often enough that
// a fast message is written while it comes, seldom enough that one of many small replies wakes
// the thread seldom. Each buffer is filled to about this much and then used again, so that a
// large one (as VXI-11's 16 MiB, which sizes its calls) costs no more memory than this.
constexpr std::size_t kHandOver = std::size_t{1} << 20;

}  // namespace

BlockWriter::BlockWriter(AtomicFile* file, std::size_t block_size)
    : file_(file), block_size_(block_size), hand_over_size_(std::min(block_size, kHandOver)) {}

BlockWriter::~BlockWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::span<std::uint8_t> BlockWriter::next_buffer() {
  if (!filling_) {
    std::unique_lock lock(mutex_);
    // Buffers are made as they are needed: a short message needs one.
    if (free_.empty() && buffers_.size() < kBuffers) {
      buffers_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(block_size_));
      free_.push_back(buffers_.back().get());
    }
    changed_.wait(lock, [this] { return !free_.empty() || !failure_.is_ok(); });
    if (!failure_.is_ok()) return {};
    filling_ = free_.back();
    free_.pop_back();
    filled_ = 0;
  } else if (!failure().is_ok()) {
    return {};
  }
  return {filling_ + filled_, block_size_ - filled_};
}

void BlockWriter::queue(std::size_t count) {
  if (count == 0 || !filling_) return;
  count = std::min(count, block_size_ - filled_);
  filled_ += count;
  queued_bytes_ += count;
  if (filled_ >= hand_over_size_) hand_over();
}

void BlockWriter::hand_over() {
  const Piece piece{filling_, filled_};
  handed_bytes_ += filled_;
  filling_ = nullptr;
  filled_ = 0;
  if (piece.count == 0) {
    std::lock_guard lock(mutex_);
    free_.push_back(piece.bytes);
    return;
  }
  // The thread is started with its first piece: a message that fits in one hand-over is
  // written at finish() on the caller's thread, without a thread to start and wake.
  if (!thread_.joinable()) thread_ = thread_without_signals([this] { run(); });
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(piece);
  }
  changed_.notify_all();
}

Status BlockWriter::finish() {
  if (!thread_.joinable() && filling_ && filled_ > 0) {
    Status s = file_->write(filling_, filled_);
    std::lock_guard lock(mutex_);
    if (s.is_ok())
      written_bytes_ += filled_;
    else if (failure_.is_ok())
      failure_ = std::move(s);
    handed_bytes_ += filled_;
    free_.push_back(filling_);
    filling_ = nullptr;
    filled_ = 0;
    return failure_;
  }
  if (filling_) hand_over();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || !failure_.is_ok(); });
  return failure_;
}

Status BlockWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::uint64_t BlockWriter::size() const { return queued_bytes_; }

bool BlockWriter::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset > queued_bytes_ || out.size() > queued_bytes_ - offset) return false;
  const std::uint64_t end = offset + out.size();
  // The bytes not yet handed over are the end of the buffer under way.
  const std::uint64_t in_file = std::min(end, handed_bytes_);
  if (end > handed_bytes_) {
    const std::uint64_t from = std::max(offset, handed_bytes_);
    std::memcpy(out.data() + (from - offset), filling_ + (from - handed_bytes_),
                static_cast<std::size_t>(end - from));
  }
  std::unique_lock lock(mutex_);
  if (offset < in_file)
    changed_.wait(lock, [&] { return written_bytes_ >= in_file || !failure_.is_ok(); });
  if (!failure_.is_ok()) return false;
  lock.unlock();  // the thread goes on appending past `in_file` meanwhile
  return offset >= in_file ||
         file_->read_at(offset, out.first(static_cast<std::size_t>(in_file - offset)));
}

void BlockWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !queued_.empty(); });
    if (quit_) return;
    const Piece piece = queued_.front();
    queued_.pop_front();
    if (failure_.is_ok() && piece.count > 0) {
      writing_ = true;
      lock.unlock();
      Status s = file_->write(piece.bytes, piece.count);
      lock.lock();
      writing_ = false;
      if (s.is_ok())
        written_bytes_ += piece.count;
      else
        failure_ = std::move(s);
    }
    free_.push_back(piece.bytes);
    changed_.notify_all();
  }
}

}  // namespace harkopix
