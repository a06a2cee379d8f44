#include "base/block_writer.h"

#include "base/thread_without_signals.h"

namespace harkopix {
namespace {

// One being filled, one being written, one queued between them.
constexpr int kBuffers = 3;

}  // namespace

BlockWriter::BlockWriter(AtomicFile* file, std::size_t block_size)
    : file_(file), block_size_(block_size) {
  for (int i = 0; i < kBuffers; ++i)
    free_.push_back(Block{std::make_unique_for_overwrite<std::uint8_t[]>(block_size), 0});
  thread_ = thread_without_signals([this] { run(); });
}

BlockWriter::~BlockWriter() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::span<std::uint8_t> BlockWriter::next_buffer() {
  std::unique_lock lock(mutex_);
  if (!filling_.bytes) {
    changed_.wait(lock, [this] { return !free_.empty() || !failure_.is_ok(); });
    if (!failure_.is_ok()) return {};
    filling_ = std::move(free_.back());
    free_.pop_back();
  }
  return {filling_.bytes.get(), block_size_};
}

void BlockWriter::queue(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    if (count == 0 || !filling_.bytes) return;
    filling_.count = count;
    queued_bytes_ += count;
    queued_.push_back(std::move(filling_));
    filling_ = Block{};
  }
  changed_.notify_all();
}

Status BlockWriter::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || !failure_.is_ok(); });
  return failure_;
}

Status BlockWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::uint64_t BlockWriter::size() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

bool BlockWriter::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::unique_lock lock(mutex_);
  if (offset > queued_bytes_ || out.size() > queued_bytes_ - offset) return false;
  const std::uint64_t end = offset + out.size();
  changed_.wait(lock, [&] { return written_bytes_ >= end || !failure_.is_ok(); });
  if (!failure_.is_ok()) return false;
  lock.unlock();  // the thread goes on appending past `end` meanwhile
  return file_->read_at(offset, out);
}

void BlockWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !queued_.empty(); });
    if (quit_) return;
    Block block = std::move(queued_.front());
    queued_.pop_front();
    if (failure_.is_ok()) {
      writing_ = true;
      lock.unlock();
      Status s = file_->write(block.bytes.get(), block.count);
      lock.lock();
      writing_ = false;
      if (s.is_ok())
        written_bytes_ += block.count;
      else
        failure_ = std::move(s);
    }
    block.count = 0;
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace harkopix
