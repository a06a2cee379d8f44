// The TIFF extent and the hardcopy check on any bytes: no crash, no read outside the bytes,
// and the promises the capture relies on: a size is final (more bytes do not change it), a
// request for more names a point past the bytes there (and so does what the check tells the
// reading), and the check stores a message exactly when it holds a whole TIFF within the
// margin, whatever the blocks it came in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_source.h"
#include "fuzz_check.h"
#include "workflow/image/hardcopy_check.h"
#include "workflow/image/tiff_extent.h"

using harkopix::MemorySource;
using harkopix::workflow::HardcopyCheck;
using harkopix::workflow::measure_tiff;
using harkopix::workflow::TiffExtent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const TiffExtent whole = measure_tiff(MemorySource(bytes));
  FUZZ_CHECK(whole.kind != TiffExtent::Kind::kNeedMore || whole.needed > size);

  if (whole.kind == TiffExtent::Kind::kSize) {
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    longer.resize(size + 64, 0x5A);
    const TiffExtent again = measure_tiff(MemorySource(longer));
    FUZZ_CHECK(again.kind == TiffExtent::Kind::kSize && again.size == whole.size);
  }

  // The blocks: sizes taken from the first byte, so that the fuzzer explores the splits.
  const std::size_t block = size > 0 ? 1 + data[0] % 61 : 1;
  HardcopyCheck check;
  bool stopped = false;
  for (std::size_t at = 0; at < size && !stopped;) {
    at = std::min(size, at + block);
    stopped = !check.on_block(MemorySource(bytes.first(at))).is_ok();
    // What the reading is told: the size once known, else a point past what came (or nothing
    // for data that is not TIFF), so that the next read always asks for more.
    const auto length = check.length();
    FUZZ_CHECK(length.size == check.expected_size());
    if (!length.size) FUZZ_CHECK(length.telling == 0 || length.telling > at);
  }
  const bool stored = !stopped && check.at_end(MemorySource(bytes)).is_ok();
  const bool whole_tiff = whole.kind == TiffExtent::Kind::kSize && size >= whole.size &&
                          size <= whole.size + HardcopyCheck::kOverrunMargin;
  FUZZ_CHECK(stored == whole_tiff);
  return 0;
}
