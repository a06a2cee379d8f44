// ByteSource: bytes that can be read at any offset: a file being written (AtomicFile) or a
// buffer in memory. Readers that must look far into a message (a TIFF header that points near
// its end) read through it instead of keeping a copy. Not thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace harkopix {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // How many bytes there are now.
  virtual std::uint64_t size() const = 0;
  // Copies out.size() bytes starting at `offset`; false when they are not all there or cannot
  // be read, and `out` then holds nothing of use.
  virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// Bytes in memory, owned by the caller.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace harkopix
