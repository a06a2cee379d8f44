// Reading the simulated scope's reply in the same process, as the built-in sim bus and the
// fake NI-488 library of the tests both do. Waits that the scope's pacing asks for (delay,
// rate) are real; a wait for bytes that will never come (nothing asked, a stalled or dropped
// hardcopy) ends at once instead of after the device's time-out. Not thread-safe: the caller
// owns the scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/sim_scope.h"

namespace harkopix::sim {

struct InProcessRead {
  enum class Stop {
    kFull,        // the buffer is full; the message goes on
    kEnd,         // the last byte read ended the message
    kPartial,     // some bytes came and the next are not due yet (only when handing over)
    kDeadline,    // the next byte is due after the deadline: a time-out
    kNothing,     // the scope has nothing to send
    kStopped,     // the hardcopy stalled or was dropped part-way and will never end
    kTerminated,  // a request to stop came while waiting
  };
  std::size_t count = 0;
  Stop stop = Stop::kFull;
};

// Fills `out` from the scope until one of the stops above. With `hand_over_partial`, bytes
// that came are returned as soon as the scope makes the reader wait.
InProcessRead read_in_process(SimScope& scope, std::span<std::uint8_t> out,
                              SimScope::Clock::time_point deadline, bool hand_over_partial);

}  // namespace harkopix::sim
