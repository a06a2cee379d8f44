// HardcopyCheck: judges a hardcopy from its own TIFF header while it comes in and when it ends.
// While it comes in: the size it will have (for the progress row), data that is not TIFF (the
// reading stops at once), and a message that goes on more than kOverrunMargin past the size its
// header gives (the reading stops there, so an endless message cannot fill the disk), and one
// whose header has told no size by kUntoldLimit (stopped there too: not a hardcopy). At the
// end: stored only when the bytes hold a whole TIFF header and reach the size it describes; an
// empty message, one cut inside its header or its strips, and data that is not TIFF all fail.
// The bytes are read back from the file being written, as far as the header points. What it
// knows of the size shapes the reading (gpib::MessageJudge::length). Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "gpib/gpib.h"
#include "workflow/image/tiff_extent.h"

namespace harkopix::workflow {

class HardcopyCheck : public gpib::MessageJudge {
 public:
  // Bytes past the size the header gives that are still taken (and stored) when the message
  // ends within them: some instruments end a message with a byte or a line of their own.
  static constexpr std::uint64_t kOverrunMargin = std::uint64_t{1} << 20;
  // Bytes taken while the header has not yet told the size. A scope's hardcopy tells it in its
  // first kilobytes and is small in all (a colour screen is about 200 KB); 16 MiB leave room
  // for any TIFF a scope could send. A header that has described nothing by then points far
  // away (a directory at 2^62) and what follows is not a hardcopy: without this bound an
  // endless message behind such a header would fill the disk.
  static constexpr std::uint64_t kUntoldLimit = std::uint64_t{16} << 20;

  Status on_block(const ByteSource& received) override;
  Status at_end(const ByteSource& received) override;

  // The whole size, once the header that has come tells it.
  std::optional<std::uint64_t> expected_size() const;
  // The whole size once told; before, how far the header has to come to tell more.
  gpib::MessageLength length() const override;
  // Whether on_block() or at_end() failed.
  bool rejected() const { return rejected_; }

 private:
  // Looks again when enough new bytes came to tell more.
  void examine(const ByteSource& received);
  Status judge_block(std::uint64_t got) const;
  Status judge_end(std::uint64_t got) const;

  TiffExtent extent_;  // the last look; kNeedMore with needed 0 before the first
  bool rejected_ = false;
};

}  // namespace harkopix::workflow
