// How far a TIFF file reaches, told by its own header: the furthest end of everything the
// header points at (the directories, each field's out-of-line values, every strip and tile).
// Classic TIFF and BigTIFF, either byte order. The bytes are read through a ByteSource as far as
// the header points, with a small cache and never a copy of the whole. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_source.h"

namespace harkopix::workflow {

struct TiffExtent {
  enum class Kind {
    kSize,      // `size` is the size of the whole file
    kNeedMore,  // the bytes end before what the header points at; the first `needed` bytes
                // are the least that could tell more
    kNotTiff,   // not a TIFF image; `reason` says why in a few words
  };
  Kind kind = Kind::kNeedMore;
  std::uint64_t size = 0;
  std::uint64_t needed = 0;
  std::string reason;
};

// Looks at the bytes there are now. A kSize answer is final: more bytes cannot change it.
TiffExtent measure_tiff(const ByteSource& bytes);

}  // namespace harkopix::workflow
